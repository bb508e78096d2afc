// Allowed and denied checks per broker check since the plugin started, for the broker's log.
#ifndef MOSQUITTO_PLENAR_CHECK_COUNTERS_H
#define MOSQUITTO_PLENAR_CHECK_COUNTERS_H

#include <array>
#include <cstdint>
#include <string>

#include "CheckRules.h"

namespace mosquitto_plenar {

class CheckCounters {
 public:
  void Count(BrokerCheck check, bool allowed);
  uint64_t Allowed(BrokerCheck check) const { return counts_[Index(check)][1]; }
  uint64_t Denied(BrokerCheck check) const { return counts_[Index(check)][0]; }
  // "connect 3/1, publish 10/0, ..." (allowed/denied) in the order of BrokerCheck.
  std::string Text() const;

 private:
  static constexpr std::size_t kChecks = 5;
  static std::size_t Index(BrokerCheck check) { return static_cast<std::size_t>(check); }

  std::array<std::array<uint64_t, 2>, kChecks> counts_{};
};

}  // namespace mosquitto_plenar

#endif
