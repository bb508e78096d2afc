/*
 * Builds a zeroed AF_UNIX address; copy writes no NUL, so the untouched byte after the path ends
 * it.
 */
#include "UnixSocketAddress.h"

#include <sys/socket.h>

namespace brimor_socket {

sockaddr_un MakeUnixSocketAddress(const std::string& fileSystemPath) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  fileSystemPath.copy(address.sun_path, kMaxUnixSocketPathLength);
  return address;
}

}  // namespace brimor_socket
