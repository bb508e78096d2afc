/*
 * Binds a datagram socket at a path or at an "@" abstract name, and hands back one datagram per
 * Receive after waiting at most the given timeout. A name that is empty, too long or cannot be
 * bound leaves `fd_` at -1, and Receive then returns std::nullopt.
 */
#include "NotifySocketReceiver.h"

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform_test {

NotifySocketReceiver::NotifySocketReceiver(std::string name) : name_(std::move(name)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name_.empty() || name_.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, name_.data(), name_.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
  // For "@x" the "@" becomes a leading NUL and the length covers exactly 2 name bytes, while a
  // path gets one more byte for its terminator.
  if (name_[0] == '@') {
    address.sun_path[0] = '\0';
  } else {
    length += 1;
  }
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

NotifySocketReceiver::~NotifySocketReceiver() {
  if (fd_ >= 0) {
    close(fd_);
    // Only a path name leaves a file behind; `fd_` >= 0 implies that `name_` is not empty.
    if (name_[0] != '@') unlink(name_.c_str());
  }
}

std::optional<std::string> NotifySocketReceiver::Receive(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  pollfd entry{fd_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buffer[4096];
  // One recv takes one whole datagram, and anything past 4096 bytes is discarded.
  const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

bool NotifySocketReceiver::WaitFor(const std::string& wanted, std::chrono::milliseconds timeout) {
  for (;;) {
    // Each wait gets the full timeout again, so skipped datagrams can stretch the total wait.
    const auto datagram = Receive(timeout);
    if (!datagram) return false;
    if (*datagram == wanted) return true;
  }
}

}  // namespace platform_test
