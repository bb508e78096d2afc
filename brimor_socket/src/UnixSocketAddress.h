// Address of a UNIX-domain stream socket, shared by the server and the client connector.
#ifndef BRIMOR_SOCKET_UNIX_SOCKET_ADDRESS_H
#define BRIMOR_SOCKET_UNIX_SOCKET_ADDRESS_H

#include <cstddef>
#include <string>
#include <sys/un.h>

namespace brimor_socket {

// Longest path that still leaves room for the terminating NUL in sockaddr_un.
constexpr std::size_t kMaxUnixSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;

// A zeroed sockaddr_un for `fileSystemPath`, cut to kMaxUnixSocketPathLength characters.
sockaddr_un MakeUnixSocketAddress(const std::string& fileSystemPath);

}  // namespace brimor_socket

#endif
