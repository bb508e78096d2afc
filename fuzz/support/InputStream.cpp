/*
 * Puts the input into one end of a UNIX socket pair, shuts that end's sending side and hands the
 * other end to a StreamCommunicator; any failure leaves the communicator null.
 */
#include "InputStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace fuzz_support {

namespace {

// Never reached: the peer has shut its sending side, so every read ends at once.
constexpr int kReadTimeoutMs = 1000;

}  // namespace

InputStream::InputStream(const uint8_t* data, std::size_t size, std::size_t readAheadBytes) {
  if (size > kMaxBytes) {
    return;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return;
  }
  peer_ = fds[1];
  // Nonblocking, so input the socket cannot take at once fails the check below instead of
  // blocking; shutting the write side then gives readers the end of the stream right after the
  // input.
  const ssize_t sent = size == 0 ? 0 : send(peer_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent != static_cast<ssize_t>(size) || shutdown(peer_, SHUT_WR) != 0) {
    close(fds[0]);
    return;
  }
  communicator_ =
      std::make_shared<brimor_socket::StreamCommunicator>(fds[0], kReadTimeoutMs, "Fuzz: ", readAheadBytes);
}

InputStream::InputStream(const std::vector<uint8_t>& bytes, std::size_t readAheadBytes)
    : InputStream(bytes.data(), bytes.size(), readAheadBytes) {}

InputStream::~InputStream() {
  communicator_.reset();
  if (peer_ >= 0) {
    close(peer_);
  }
}

std::vector<uint8_t> InputStream::Written() {
  std::vector<uint8_t> bytes;
  if (peer_ < 0) {
    return bytes;
  }
  uint8_t buffer[4096];
  for (;;) {
    // MSG_DONTWAIT, so an empty queue ends the loop instead of waiting.
    const ssize_t n = recv(peer_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace fuzz_support
