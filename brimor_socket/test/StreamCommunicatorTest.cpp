#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "SocketCloseHelper.h"
#include "SocketTestSupport.h"
#include "StreamCommunicator.h"

namespace {

using brimor_socket::SocketCloseHelper;
using brimor_socket::StreamCommunicator;
using socket_test::LogCapture;
using socket_test::OpenDescriptorCount;

// A connected pair: `comm` wraps one end, `peer` is the raw other end.
class StreamCommunicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end the test process
    startDescriptors_ = OpenDescriptorCount();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    handle_ = fds[0];
  }
  void TearDown() override {
    if (comm_) {
      comm_.reset();
    } else {
      close(handle_);
    }
    if (peer_ >= 0) close(peer_);
    EXPECT_EQ(OpenDescriptorCount(), startDescriptors_);
  }
  StreamCommunicator& Make(int readTimeoutMs) {
    comm_ = std::make_unique<StreamCommunicator>(handle_, readTimeoutMs, "TestCommunicator: ");
    return *comm_;
  }
  void PeerSend(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  static std::string Text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  bool PeerHasData() {
    pollfd entry = {peer_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
  }

  std::size_t startDescriptors_ = 0;
  int handle_ = -1;
  int peer_ = -1;
  std::unique_ptr<StreamCommunicator> comm_;
};

TEST_F(StreamCommunicatorTest, ReadNBytesCollectsPiecesUntilComplete) {
  StreamCommunicator& comm = Make(-1);
  std::thread writer([this] {
    for (const char* piece : {"ab", "cde", "fgh", "ij"}) {
      send(peer_, piece, std::strlen(piece), 0);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(Text(comm.ReadNBytes(8)), "abcdefgh");
  writer.join();
  EXPECT_EQ(Text(comm.ReadNBytes(2)), "ij");
}

TEST_F(StreamCommunicatorTest, ReadNBytesReturnsWhatArrivedBeforeEof) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  PeerSend("12345");
  ClosePeer();
  EXPECT_EQ(Text(comm.ReadNBytes(8)), "12345");
  EXPECT_TRUE(log.Contains("TestCommunicator: EOF received (socket closed from other end)")) << log.Text();
}

TEST_F(StreamCommunicatorTest, ReadNBytesReturnsWhatArrivedBeforeTimeOut) {
  StreamCommunicator& comm = Make(50);
  PeerSend("abc");
  EXPECT_EQ(Text(comm.ReadNBytes(8)), "abc");
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_TRUE(comm.ReadNBytes(4).empty());  // silent peer: nothing before the time-out
}

TEST_F(StreamCommunicatorTest, ReadNBytesOfZeroLeavesWaitingBytesUnread) {
  StreamCommunicator& comm = Make(-1);
  PeerSend("xyz");
  EXPECT_TRUE(comm.ReadNBytes(0).empty());
  EXPECT_EQ(Text(comm.ReadNBytes(3)), "xyz");
}

TEST_F(StreamCommunicatorTest, ReadReturnsOneReceiveAndZeroWhenPeerCloses) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  PeerSend("hello");
  unsigned char buffer[16];
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  EXPECT_TRUE(log.Contains("TestCommunicator: Read 5 byte(s)")) << log.Text();
  ClosePeer();
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 0);
}

TEST_F(StreamCommunicatorTest, RefusesEmptyBuffersAndEmptyMessages) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  unsigned char buffer[1];
  EXPECT_EQ(comm.Read(buffer, 0), -1);
  EXPECT_TRUE(log.Contains("TestCommunicator: Invalid buffer size on Read"));
  EXPECT_EQ(comm.Write(std::vector<unsigned char>()), -1);
  EXPECT_TRUE(log.Contains("TestCommunicator: Trying to send an empty message"));
  EXPECT_FALSE(PeerHasData());
}

TEST_F(StreamCommunicatorTest, WritesWholeVectorsAndRawBuffers) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{'o', 'k'}), 2);
  const unsigned char raw[] = {0, 1, 2};
  EXPECT_EQ(comm.Write(raw, sizeof(raw)), 3);
  char received[8];
  ASSERT_EQ(recv(peer_, received, sizeof(received), 0), 5);
  EXPECT_EQ(std::string(received, 5), std::string("ok\0\1\2", 5));
  EXPECT_TRUE(log.Contains("TestCommunicator: Wrote 3 byte(s)"));
}

TEST_F(StreamCommunicatorTest, WriteToVanishedPeerFailsWithoutSigpipe) {
  StreamCommunicator& comm = Make(-1);
  ClosePeer();
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{'x'}), -1);
  const unsigned char raw[] = {'y'};
  EXPECT_EQ(comm.Write(raw, 1), -1);
}

TEST_F(StreamCommunicatorTest, OperationsOnClosedSocketFailWithWarnings) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  comm.Disconnect();
  unsigned char buffer[4];
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), -1);
  EXPECT_TRUE(comm.ReadNBytes(4).empty());
  EXPECT_EQ(comm.Write(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{1}), -1);
  EXPECT_EQ(comm.Poll(0), -1);
  EXPECT_EQ(log.Count("TestCommunicator: Trying to read from a closed socket"), 2u);
  EXPECT_EQ(log.Count("TestCommunicator: Trying to write to a closed socket"), 2u);
  EXPECT_EQ(comm.GetSocketHandle(), -1);
}

TEST_F(StreamCommunicatorTest, DisconnectShutsDownClosesAndLogs) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_EQ(comm.GetSocketHandle(), handle_);
  comm.Disconnect();
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(fcntl(handle_, F_GETFD), -1);  // closed
  char byte;
  EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);  // the peer sees the end of the stream
  comm.Disconnect();
  EXPECT_EQ(log.Count("TestCommunicator: Closing socket: " + std::to_string(handle_) + "\n"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("TestCommunicator:  Communicator IsOpen()=0"), 2u) << log.Text();
}

TEST_F(StreamCommunicatorTest, DestroyingClosesUnlessOwnershipWasTaken) {
  Make(-1);
  comm_.reset();
  char byte;
  EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto taken = std::make_unique<StreamCommunicator>(fds[0], -1, "Taken: ");
  EXPECT_EQ(taken->TakeOwnershipOfSocketHandle(), fds[0]);
  taken.reset();
  ASSERT_EQ(send(fds[0], "k", 1, MSG_NOSIGNAL), 1);  // still open
  EXPECT_EQ(recv(fds[1], &byte, 1, 0), 1);

  // Disconnect still closes a taken-over handle.
  StreamCommunicator again(fds[0], -1, "Again: ");
  again.TakeOwnershipOfSocketHandle();
  again.Disconnect();
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  close(fds[1]);
}

TEST_F(StreamCommunicatorTest, PlainSocketHasNoTls) {
  StreamCommunicator& comm = Make(-1);
  EXPECT_TRUE(comm.DropTls());
  EXPECT_EQ(comm.GetAlpnProtocol(), "");
}

TEST_F(StreamCommunicatorTest, PollReportsTimeOutDataAndHangUp) {
  StreamCommunicator& comm = Make(-1);
  EXPECT_EQ(comm.Poll(0), 0);
  PeerSend("d");
  EXPECT_GT(comm.Poll(-1), 0);
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "d");
  ClosePeer();
  EXPECT_GT(comm.Poll(-1), 0);  // hang-up
}

// A reader blocked without time-out is released by Disconnect from another thread.
TEST_F(StreamCommunicatorTest, DisconnectReleasesBlockedReaders) {
  struct Case {
    const char* name;
    bool useRead;
  };
  for (const Case& c : {Case{"Read", true}, Case{"ReadNBytes", false}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    StreamCommunicator comm(fds[0], -1, "Blocked: ");
    std::atomic<pid_t> readerTid{0};
    long readResult = 0;
    std::vector<unsigned char> bytes{1};
    std::thread reader([&] {
      readerTid = socket_test::CurrentThreadId();
      unsigned char buffer[4];
      if (c.useRead) {
        readResult = comm.Read(buffer, sizeof(buffer));
      } else {
        bytes = comm.ReadNBytes(4);
      }
    });
    ASSERT_TRUE(socket_test::WaitFor([&] { return readerTid != 0; }));
    ASSERT_TRUE(socket_test::WaitUntilBlockedIn(readerTid, "poll"));
    comm.Disconnect();
    reader.join();
    if (c.useRead) {
      EXPECT_EQ(readResult, -1);
    } else {
      EXPECT_TRUE(bytes.empty());
    }
    EXPECT_FALSE(comm.IsOpen());
    close(fds[1]);
  }
}

TEST(SocketCloseHelper, SocketClosedWakesWaiterOnce) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    SocketCloseHelper helper(fds[0]);
    std::atomic<pid_t> tid{0};
    int result = 0;
    std::thread waiter([&] {
      tid = socket_test::CurrentThreadId();
      result = helper.Poll(-1);
    });
    ASSERT_TRUE(socket_test::WaitFor([&] { return tid != 0; }));
    ASSERT_TRUE(socket_test::WaitUntilBlockedIn(tid, "poll"));
    helper.SocketClosed();
    waiter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(helper.Poll(0), 0);  // the byte was consumed
    ASSERT_EQ(send(fds[1], "z", 1, 0), 1);
    EXPECT_EQ(helper.Poll(0), 1);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
