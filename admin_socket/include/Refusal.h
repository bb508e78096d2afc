// How the tools say that a daemon's socket refused them: one wording, with what to do about it, whether
// the socket's permissions refused the connection or the daemon's own peer check refused the request.
// Both are refusals, not errors: the tools exit with their "refused" status (1) for them.
#ifndef ADMIN_SOCKET_REFUSAL_H
#define ADMIN_SOCKET_REFUSAL_H

#include <string>

namespace admin_socket {

enum class SocketUse {
  kClient,          // a query socket: members of the clients group
  kAdministration,  // an administration socket: root and the daemons' user only
};

// "permission denied on <path>: <who may use it>; <the fix>". `path` as the system resolved it.
std::string PermissionDenied(const std::string& path, SocketUse use);
// The use of the socket at `path`: administration sockets are named "admin.sock".
SocketUse UseOf(const std::string& path);
// Whether `message` is one of the texts above.
bool IsPermissionDenied(const std::string& message);

}  // namespace admin_socket

#endif
