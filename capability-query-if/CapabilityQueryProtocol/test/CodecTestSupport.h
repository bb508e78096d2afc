// A codec test stream: the codec reads from a StreamCommunicator over a real socket pair whose other end
// the test writes raw bytes to. The daemon reads its connections with read-ahead, the client library
// without; tests of either half read the way that half does.
#ifndef CAPABILITY_QUERY_IF_TEST_CODEC_TEST_SUPPORT_H
#define CAPABILITY_QUERY_IF_TEST_CODEC_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "SocketTestSupport.h"
#include "StreamCommunicator.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kClientReadAhead = 0;
constexpr std::size_t kDaemonReadAhead = brimor_socket::StreamCommunicator::kServerReadAheadBytes;
constexpr std::size_t kReadAheads[] = {kClientReadAhead, kDaemonReadAhead};

// Bytes that arrived at `handle` and are still in the socket, not yet received.
inline int LeftInSocket(int handle) {
  int count = -1;
  EXPECT_EQ(ioctl(handle, FIONREAD, &count), 0);
  return count;
}

// Type byte, version byte, big-endian length of `payload`, payload.
inline Bytes Frame(uint8_t type, uint8_t version, const std::string& payload) {
  // Reserved up front: growing a four-byte initializer list trips a false array-bounds warning at -O2.
  Bytes frame;
  frame.reserve(4 + payload.size());
  frame.push_back(type);
  frame.push_back(version);
  frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

inline std::string PayloadOf(const Bytes& frame) {
  return frame.size() < 4 ? std::string() : std::string(frame.begin() + 4, frame.end());
}

class CodecStreamTest : public ::testing::Test {
 protected:
  explicit CodecStreamTest(std::size_t readAheadBytes = kClientReadAhead) : readAheadBytes_(readAheadBytes) {}
  void SetUp() override {
    startDescriptors_ = socket_test::OpenDescriptorCount();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    comm_ = std::make_unique<brimor_socket::StreamCommunicator>(fds[0], 5000, "Codec: ", readAheadBytes_);
    peer_ = fds[1];
  }
  void TearDown() override {
    comm_.reset();
    ClosePeer();
    EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors_);
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void ClosePeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  // Everything the peer can read right now.
  Bytes PeerReceived() {
    Bytes bytes(70000);
    const ssize_t n = recv(peer_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }
  const brimor_socket::StreamCommunicatorIf& Comm() const { return *comm_; }

  int LeftInSocket() const { return codec_test::LeftInSocket(comm_->GetSocketHandle()); }

  const std::size_t readAheadBytes_;
  std::unique_ptr<brimor_socket::StreamCommunicator> comm_;
  int peer_ = -1;
  std::size_t startDescriptors_ = 0;
};

// The stream as the daemon reads it.
class DaemonStreamTest : public CodecStreamTest {
 protected:
  DaemonStreamTest() : CodecStreamTest(kDaemonReadAhead) {}
};

}  // namespace codec_test

#endif
