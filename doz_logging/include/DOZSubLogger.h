// A per-component message prefix: every message of a component begins with its name.
#ifndef DOZ_LOGGING_DOZ_SUB_LOGGER_H
#define DOZ_LOGGING_DOZ_SUB_LOGGER_H

#include <string>

#include "DOZLogEntry.h"

namespace doz_logging {

class DOZSubLogger {
 public:
  DOZSubLogger() = default;
  explicit DOZSubLogger(const std::string& name) : prefix_(name + ": ") {}
  DOZSubLogger(const std::string& name, const std::string& separator) : prefix_(name + separator) {}

  // Replaces the whole prefix by context + " ".
  void SetContext(const std::string& context) { prefix_ = context + " "; }
  DOZLogEntry SubEntry() const { return DOZLogEntry(prefix_); }
  DOZLogEntry SubLog(const std::string& text) const { return DOZLogEntry(prefix_ + text); }

 private:
  std::string prefix_;
};

}  // namespace doz_logging

#endif
