/*
 * Wraps a UNIX stream socketpair. The first descriptor becomes a StreamCommunicator with the given
 * read timeout, and the second stays raw for the test. If socketpair fails, Communicator() returns
 * an empty pointer and the raw end stays -1.
 */
#include "SocketPair.h"

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace noment_test {

SocketPair::SocketPair(int readTimeoutMs) {
  int fds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    communicator_ = std::make_shared<brimor_socket::StreamCommunicator>(fds[0], readTimeoutMs, "Test: ");
    raw_ = fds[1];
  }
}

SocketPair::~SocketPair() {
  CloseRaw();
  if (communicator_) communicator_->Disconnect();
}

void SocketPair::Send(const Bytes& bytes, bool close) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Loops over partial sends. With MSG_NOSIGNAL a hung-up peer gives an error return instead of
    // SIGPIPE, and the loop then stops with the rest unsent.
    const ssize_t n = send(raw_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (close) CloseRaw();
}

void SocketPair::CloseRaw() {
  if (raw_ >= 0) {
    ::close(raw_);
    raw_ = -1;
  }
}

Bytes SocketPair::Receive(std::size_t count) {
  Bytes bytes;
  unsigned char buffer[512];
  while (bytes.size() < count) {
    // Asks for no more than is still missing, so bytes past `count` stay queued for later calls.
    const ssize_t n = recv(raw_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

Bytes SocketPair::Pending() {
  Bytes bytes;
  unsigned char buffer[512];
  ssize_t n;
  // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop.
  while ((n = recv(raw_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace noment_test
