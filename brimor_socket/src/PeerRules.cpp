/*
 * Access checks and socket settings for peer connections. A peer counts as privileged when its
 * user is root or the daemon's own effective user, as reported by the connection's
 * GetProcessCredentials. LimitSendTime bounds how long a blocking send may wait.
 */
#include "PeerRules.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "DOZLogging.h"

namespace brimor_socket {

bool IsPrivileged(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool IsPrivilegedPeer(StreamCommunicatorIf& connection, const std::string& what,
                      const doz_logging::DOZSubLogger& logger) {
  ucred credentials{};
  // A peer whose credentials cannot be read is refused, not let through.
  if (connection.GetProcessCredentials(&credentials) != 0) {
    doz_logging::DOZLogging::LogWarning(logger.SubLog(what + " refused: the peer cannot be identified"));
    return false;
  }
  if (IsPrivileged(credentials.uid)) return true;
  doz_logging::DOZLogging::LogWarning(
      logger.SubEntry() << what << " refused: process " << credentials.pid << " runs as user "
                        << credentials.uid << ", neither root nor the daemon's user " << geteuid());
  return false;
}

bool LimitSendTime(int handle, int timeoutMs) {
  timeval timeout{};
  // For example, 2500 ms becomes 2 s and 500000 µs.
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  return setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) == 0;
}

}  // namespace brimor_socket
