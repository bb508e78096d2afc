/*
 * Admits or refuses freshly accepted connections against three limits: a total, a reserve that
 * only privileged peers may use, and a per-peer count. Admit names the peer (UNIX-domain peers by
 * SO_PEERCRED user ID, TCP peers by address text), checks the limits and counts the connection
 * under the State's mutex. It returns a Slot whose deleter gives the count back. Refusals are
 * logged at most once per report interval, together with how many went unlogged.
 */
#include "ConnectionLimiter.h"

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "DOZSubLogger.h"
#include "Mutex.h"
#include "PeerRules.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

struct ConnectionLimiter::State {
  State(const std::string& serverName, Limits limitsIn) : limits(limitsIn), logger(serverName) {}

  const Limits limits;
  const doz_logging::DOZSubLogger logger;
  thread_safety::Mutex mutex;
  std::size_t open GUARDED_BY(mutex) = 0;
  std::map<std::string, std::size_t> byPeer GUARDED_BY(mutex);  // peers with open connections only
  bool reportedOnce GUARDED_BY(mutex) = false;
  std::chrono::steady_clock::time_point lastReport GUARDED_BY(mutex);
  std::size_t unreported GUARDED_BY(mutex) = 0;

  // Why `peer` may not connect now; empty when it may.
  std::string RefusalReason(const std::string& peer, bool privileged) const REQUIRES(mutex) {
    // This check holds for privileged peers too, so they can never exceed the total.
    if (open >= limits.total) {
      return "all " + std::to_string(limits.total) + " connections are in use";
    }
    if (privileged) {
      return "";
    }
    // Example with total 10 and reserved 2: an unprivileged peer is refused once 8 are open, while
    // a privileged one may fill all 10.
    if (open + limits.reserved >= limits.total) {
      return "the last " + std::to_string(limits.reserved) +
             " connections are kept for root and the daemon's own user";
    }
    const auto found = byPeer.find(peer);
    // With perPeer 3, a peer holding 3 open connections is refused and one holding 2 is admitted.
    if (found != byPeer.end() && found->second >= limits.perPeer) {
      return "it has " + std::to_string(found->second) + " open, the most one peer may have";
    }
    return "";
  }

  void ReportRefusal(const std::string& peer, const std::string& reason) REQUIRES(mutex) {
    const auto now = std::chrono::steady_clock::now();
    // The first refusal is always logged. Later ones within the interval are only counted, and the
    // next logged one reports that count and resets it.
    if (reportedOnce && now - lastReport < std::chrono::seconds(kReportIntervalS)) {
      ++unreported;
      return;
    }
    DOZLogging::LogWarning(logger.SubEntry()
                           << "Refused a connection of " << peer << ": " << reason << " ("
                           << std::to_string(unreported) << " more refused since the last report)");
    reportedOnce = true;
    lastReport = now;
    unreported = 0;
  }

  void Release(const std::string& peer) EXCLUDES(mutex) {
    thread_safety::MutexLock lock(mutex);
    // The slot deleter may run on any thread, so Release takes the lock itself. Erasing at zero
    // keeps byPeer limited to peers with open connections.
    --open;
    const auto found = byPeer.find(peer);
    if (found != byPeer.end() && --found->second == 0) {
      byPeer.erase(found);
    }
  }
};

namespace {

// The peer of a freshly accepted connection as a log text, and whether it is privileged.
std::pair<std::string, bool> TellPeer(StreamCommunicatorIf& connection) {
  const int handle = connection.GetSocketHandle();
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  // Every unidentified peer shares the key "an unknown peer", so the per-peer limit counts them
  // all together.
  if (handle < 0 || getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return {"an unknown peer", false};
  }
  if (peer.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
      return {"an unknown peer", false};
    }
    return {"user " + std::to_string(credentials.uid), IsPrivileged(credentials.uid)};
  }
  char text[INET6_ADDRSTRLEN] = "";
  // TCP peers are never privileged; only the UNIX-domain branch consults IsPrivileged.
  if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text, sizeof(text));
  } else if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof(text));
  } else {
    return {"an unknown peer", false};
  }
  return {std::string("address ") + text, false};
}

}  // namespace

ConnectionLimiter::ConnectionLimiter(std::string serverName, Limits limits)
    : state_(std::make_shared<State>(serverName, limits)) {}

ConnectionLimiter::Slot ConnectionLimiter::Admit(StreamCommunicatorIf& connection) {
  const std::pair<std::string, bool> peer = TellPeer(connection);
  return Admit(peer.first, peer.second);
}

ConnectionLimiter::Slot ConnectionLimiter::Admit(const std::string& peer, bool privileged) {
  thread_safety::MutexLock lock(state_->mutex);
  const std::string reason = state_->RefusalReason(peer, privileged);
  if (!reason.empty()) {
    state_->ReportRefusal(peer, reason);
    return nullptr;
  }
  ++state_->open;
  ++state_->byPeer[peer];
  // The deleter captures this copy, so the State stays alive as long as any slot does.
  std::shared_ptr<State> state = state_;
  // Not null, so that an admitted slot tests true; the pointer itself is never used.
  return Slot(state.get(), [state, peer](void*) { state->Release(peer); });
}

std::size_t ConnectionLimiter::Open() const {
  thread_safety::MutexLock lock(state_->mutex);
  return state_->open;
}

}  // namespace brimor_socket
