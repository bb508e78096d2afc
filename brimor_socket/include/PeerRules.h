// Who a daemon's peers are allowed to be for what only its operators may do (reload, administration), and
// how long a peer may keep a writer waiting. One place, so that every server applies the same rule.
#ifndef BRIMOR_SOCKET_PEER_RULES_H
#define BRIMOR_SOCKET_PEER_RULES_H

#include <string>
#include <sys/types.h>

#include "DOZSubLogger.h"
#include "StreamCommunicatorIf.h"

namespace brimor_socket {

// Root and the user the daemon runs as.
bool IsPrivileged(uid_t uid);

// Whether the peer of `connection` is privileged. A refusal is logged as a warning: "<what> refused: the
// peer cannot be identified" or "<what> refused: process <pid> runs as user <uid>, neither root nor the
// daemon's user <euid>".
bool IsPrivilegedPeer(StreamCommunicatorIf& connection, const std::string& what,
                      const doz_logging::DOZSubLogger& logger);

// Writes to the socket `handle` that the peer does not take within `timeoutMs` fail instead of blocking
// (accepted sockets inherit it from a listening one). False when it cannot be set.
bool LimitSendTime(int handle, int timeoutMs);

}  // namespace brimor_socket

#endif
