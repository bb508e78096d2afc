/*
 * Rate-limits denial log lines per client: each client gets a 10-second window, restarted by its
 * first denial after the last one ended, with up to kLinesPerWindow lines; later denials are
 * counted and reported with the next logged one.
 */
#include "DenialLog.h"

namespace mosquitto_plenar {

constexpr std::chrono::seconds DenialLog::kWindow;

bool DenialLog::ShouldLog(const std::string& client, Clock::time_point now, uint64_t& heldBack) {
  auto found = clients_.find(client);
  if (found == clients_.end()) {
    if (clients_.size() >= kMaxClients) MakeRoom(now);
    found = clients_.emplace(client, Window{now, 0, 0}).first;
  }
  Window& window = found->second;
  // A new window keeps heldBack: with six denials within 10 s the sixth is held, and the first
  // denial after the window ends is logged with heldBack 1.
  if (now - window.start >= kWindow) {
    window.start = now;
    window.logged = 0;
  }
  if (window.logged >= kLinesPerWindow) {
    ++window.heldBack;
    return false;
  }
  ++window.logged;
  heldBack = window.heldBack;
  window.heldBack = 0;
  return true;
}

void DenialLog::MakeRoom(Clock::time_point now) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (now - it->second.start >= kWindow && it->second.heldBack == 0) {
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  if (clients_.size() >= kMaxClients) clients_.clear();
}

}  // namespace mosquitto_plenar
