// Which denials go into the broker's log: each one, up to a few per client in a window of time, so that a
// client that keeps trying cannot flood the log. What was held back is counted and said with the client's
// next logged denial.
//
// Threads: one at a time.
#ifndef MOSQUITTO_PLENAR_DENIAL_LOG_H
#define MOSQUITTO_PLENAR_DENIAL_LOG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace mosquitto_plenar {

class DenialLog {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kLinesPerWindow = 5;
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::size_t kMaxClients = 4096;

  // Whether a denial of `client` at `now` is logged; when it is, `heldBack` is the number of its denials
  // not logged since its last logged one.
  bool ShouldLog(const std::string& client, Clock::time_point now, uint64_t& heldBack);

 private:
  struct Window {
    Clock::time_point start;
    std::size_t logged = 0;
    uint64_t heldBack = 0;
  };
  // Forgets the clients whose window has ended and who have nothing held back; everyone when that is not
  // enough.
  void MakeRoom(Clock::time_point now);

  std::unordered_map<std::string, Window> clients_;
};

}  // namespace mosquitto_plenar

#endif
