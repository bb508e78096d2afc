#include "ServiceManagerNotify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace ara {
namespace internal {
namespace {

// Fills `address` from the NOTIFY_SOCKET text. Returns the address length, or 0 when the text is no
// socket name this layer understands.
socklen_t BuildAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (name.size() < 2 || (name[0] != '/' && name[0] != '@')) return 0;
  if (name[0] == '/') {
    // Room for the terminating NUL is needed for a path name.
    if (name.size() >= sizeof(address.sun_path)) return 0;
    std::memcpy(address.sun_path, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  // Abstract name: a leading NUL instead of "@", length exact, no terminator.
  if (name.size() > sizeof(address.sun_path)) return 0;
  std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
}

}  // namespace

NotifyResult NotifyServiceManager(const std::string& message, std::string& error) {
  const char* variable = std::getenv("NOTIFY_SOCKET");
  if (variable == nullptr || *variable == '\0') return NotifyResult::kNoServiceManager;
  const std::string name(variable);

  sockaddr_un address;
  const socklen_t length = BuildAddress(name, address);
  if (length == 0) {
    error = "unsupported socket name \"" + name + "\"";
    return NotifyResult::kFailed;
  }
  unique_fd::UniqueFd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket_fd.Get() < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return NotifyResult::kFailed;
  }
  ssize_t sent;
  do {
    sent = sendto(socket_fd.Get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    error = "sending to \"" + name + "\": " + std::strerror(errno);
    return NotifyResult::kFailed;
  }
  return NotifyResult::kSent;
}

}  // namespace internal
}  // namespace ara
