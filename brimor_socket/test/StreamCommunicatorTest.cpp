/*
 * Drives StreamCommunicator over a UNIX socketpair: the fixture wraps one end and keeps the raw
 * other end as the peer. Each test sends or closes from outside and checks what the communicator
 * returns, logs and leaves queued in the socket. The parameterised suite runs every behaviour both
 * with no read-ahead and with the server read-ahead size. ReadAheadTest picks sizes itself to
 * examine the buffering directly. Thread tests park a reader in poll and check that Disconnect
 * releases it and that racing Disconnects leave a reused descriptor alone. SetUp and TearDown
 * compare open descriptor counts to catch leaks.
 */
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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

constexpr std::size_t kServerReadAhead = StreamCommunicator::kServerReadAheadBytes;

// A connected pair: `comm` wraps one end, `peer` is the raw other end.
class StreamPairTest : public ::testing::Test {
 protected:
  // The count is taken before the pair is created, so both ends must be closed again by TearDown.
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end the test process
    startDescriptors_ = OpenDescriptorCount();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    handle_ = fds[0];
  }
  // Once Make has run, the communicator owns handle_, and destroying it is what closes the handle;
  // otherwise the fixture closes the handle itself.
  void TearDown() override {
    if (comm_) {
      comm_.reset();
    } else {
      close(handle_);
    }
    // ClosePeer sets peer_ to -1, which keeps the peer from being closed twice.
    if (peer_ >= 0) close(peer_);
    EXPECT_EQ(OpenDescriptorCount(), startDescriptors_);
  }
  // A readTimeoutMs of -1 makes reads wait with no time-out, while a positive value (50 ms below)
  // ends a read that gets no data.
  StreamCommunicator& Make(int readTimeoutMs, std::size_t readAheadBytes) {
    comm_ =
        std::make_unique<StreamCommunicator>(handle_, readTimeoutMs, "TestCommunicator: ", readAheadBytes);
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
  // Bytes that arrived at the communicator's end and are still in the socket, not yet received.
  int LeftInSocket() const {
    // FIONREAD counts bytes queued in the kernel and not yet received. This shows whether a read
    // drained the socket into the read-ahead buffer.
    int count = -1;
    EXPECT_EQ(ioctl(handle_, FIONREAD, &count), 0);
    return count;
  }

  std::size_t startDescriptors_ = 0;
  int handle_ = -1;
  int peer_ = -1;
  std::unique_ptr<StreamCommunicator> comm_;
};

// Every behaviour of the communicator, without read-ahead (client connections) and with it (accepted ones).
class StreamCommunicatorTest : public StreamPairTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The test parameter selects the read-ahead size: 0 or kServerReadAheadBytes.
  StreamCommunicator& Make(int readTimeoutMs) { return StreamPairTest::Make(readTimeoutMs, GetParam()); }
};

// The name generator turns 0 into "None" and any other size into "Bytes<n>" for the test names.
INSTANTIATE_TEST_SUITE_P(ReadAhead, StreamCommunicatorTest, ::testing::Values(0, kServerReadAhead),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("None")
                                                  : "Bytes" + std::to_string(info.param);
                         });

TEST_P(StreamCommunicatorTest, ReadNBytesCollectsPiecesUntilComplete) {
  StreamCommunicator& comm = Make(-1);
  // Four separate sends with yields between them, so the reader can see partial receives. The
  // first ReadNBytes(8) needs "ab", "cde" and "fgh" to total 8, and "ij" is left for the second
  // call.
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

TEST_P(StreamCommunicatorTest, ReadNBytesReturnsWhatArrivedBeforeEof) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  PeerSend("12345");
  ClosePeer();
  // Asks for 8 but gets the 5 bytes that came before end of file, not an empty result.
  EXPECT_EQ(Text(comm.ReadNBytes(8)), "12345");
  EXPECT_TRUE(log.Contains("TestCommunicator: EOF received (socket closed from other end)")) << log.Text();
}

TEST_P(StreamCommunicatorTest, ReadNBytesReturnsWhatArrivedBeforeTimeOut) {
  StreamCommunicator& comm = Make(50);
  PeerSend("abc");
  // Returns the 3 bytes it has once 50 ms pass without the other 5; the time-out does not close
  // the connection.
  EXPECT_EQ(Text(comm.ReadNBytes(8)), "abc");
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_TRUE(comm.ReadNBytes(4).empty());  // silent peer: nothing before the time-out
}

TEST_P(StreamCommunicatorTest, ReadNBytesOfZeroLeavesWaitingBytesUnread) {
  StreamCommunicator& comm = Make(-1);
  PeerSend("xyz");
  // A count of 0 returns at once and takes nothing, so even with read-ahead all three bytes remain
  // for the next call.
  EXPECT_TRUE(comm.ReadNBytes(0).empty());
  EXPECT_EQ(Text(comm.ReadNBytes(3)), "xyz");
}

TEST_P(StreamCommunicatorTest, ReadReturnsOneReceiveAndZeroWhenPeerCloses) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  PeerSend("hello");
  unsigned char buffer[16];
  // Read returns what one receive yields, 5 bytes here, although the buffer holds 16.
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  EXPECT_TRUE(log.Contains("TestCommunicator: Read 5 byte(s)")) << log.Text();
  ClosePeer();
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 0);
}

TEST_P(StreamCommunicatorTest, RefusesEmptyBuffersAndEmptyMessages) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  unsigned char buffer[1];
  // Both the zero-size buffer and the empty vector are refused with -1, and PeerHasData confirms
  // that nothing reached the peer.
  EXPECT_EQ(comm.Read(buffer, 0), -1);
  EXPECT_TRUE(log.Contains("TestCommunicator: Invalid buffer size on Read"));
  EXPECT_EQ(comm.Write(std::vector<unsigned char>()), -1);
  EXPECT_TRUE(log.Contains("TestCommunicator: Trying to send an empty message"));
  EXPECT_FALSE(PeerHasData());
}

TEST_P(StreamCommunicatorTest, WritesWholeVectorsAndRawBuffers) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{'o', 'k'}), 2);
  const unsigned char raw[] = {0, 1, 2};
  EXPECT_EQ(comm.Write(raw, sizeof(raw)), 3);
  char received[8];
  // The 2 and 3 bytes come out in a single recv because stream sockets merge writes that were
  // queued before the peer reads.
  ASSERT_EQ(recv(peer_, received, sizeof(received), 0), 5);
  EXPECT_EQ(std::string(received, 5), std::string("ok\0\1\2", 5));
  EXPECT_TRUE(log.Contains("TestCommunicator: Wrote 3 byte(s)"));
}

TEST_P(StreamCommunicatorTest, WriteToVanishedPeerFailsWithoutSigpipe) {
  StreamCommunicator& comm = Make(-1);
  ClosePeer();
  // Must return -1 rather than raise SIGPIPE, which under the default disposition set in SetUp
  // would kill the test process.
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{'x'}), -1);
  const unsigned char raw[] = {'y'};
  EXPECT_EQ(comm.Write(raw, 1), -1);
}

TEST_P(StreamCommunicatorTest, OperationsOnClosedSocketFailWithWarnings) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1);
  comm.Disconnect();
  unsigned char buffer[4];
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), -1);
  EXPECT_TRUE(comm.ReadNBytes(4).empty());
  EXPECT_EQ(comm.Write(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(comm.Write(std::vector<unsigned char>{1}), -1);
  EXPECT_EQ(comm.Poll(0), -1);
  // Each of the two reads and each of the two writes logs one warning, so each message appears
  // exactly twice.
  EXPECT_EQ(log.Count("TestCommunicator: Trying to read from a closed socket"), 2u);
  EXPECT_EQ(log.Count("TestCommunicator: Trying to write to a closed socket"), 2u);
  EXPECT_EQ(comm.GetSocketHandle(), -1);
}

TEST_P(StreamCommunicatorTest, DisconnectShutsDownClosesAndLogs) {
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
  // The trailing newline makes the match exact, so handle 1 cannot match the line for handle 12. A
  // single log line proves that the second Disconnect did nothing.
  EXPECT_EQ(log.Count("TestCommunicator: Closing socket: " + std::to_string(handle_) + "\n"), 1u)
      << log.Text();
}

// Three checks. Destroying the communicator closes the handle. After TakeOwnershipOfSocketHandle
// the destructor leaves it open, shown by a successful send. Disconnect closes even a taken-over
// handle.
TEST_P(StreamCommunicatorTest, DestroyingClosesUnlessOwnershipWasTaken) {
  Make(-1);
  comm_.reset();
  char byte;
  EXPECT_EQ(recv(peer_, &byte, 1, 0), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto taken = std::make_unique<StreamCommunicator>(fds[0], -1, "Taken: ", GetParam());
  EXPECT_EQ(taken->TakeOwnershipOfSocketHandle(), fds[0]);
  taken.reset();
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a fatal SIGPIPE.
  ASSERT_EQ(send(fds[0], "k", 1, MSG_NOSIGNAL), 1);  // still open
  EXPECT_EQ(recv(fds[1], &byte, 1, 0), 1);

  // Disconnect still closes a taken-over handle.
  StreamCommunicator again(fds[0], -1, "Again: ", GetParam());
  again.TakeOwnershipOfSocketHandle();
  again.Disconnect();
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  close(fds[1]);
}

TEST_P(StreamCommunicatorTest, PlainSocketHasNoTls) {
  StreamCommunicator& comm = Make(-1);
  EXPECT_TRUE(comm.DropTls());
  EXPECT_EQ(comm.GetAlpnProtocol(), "");
}

// Poll returns 0 when nothing is waiting and a positive value for data; a hang-up also counts as
// ready.
TEST_P(StreamCommunicatorTest, PollReportsTimeOutDataAndHangUp) {
  StreamCommunicator& comm = Make(-1);
  EXPECT_EQ(comm.Poll(0), 0);
  PeerSend("d");
  EXPECT_GT(comm.Poll(-1), 0);
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "d");
  ClosePeer();
  EXPECT_GT(comm.Poll(-1), 0);  // hang-up
}

// A reader blocked without time-out is released by Disconnect from another thread, with what had arrived.
TEST_P(StreamCommunicatorTest, DisconnectReleasesBlockedReaders) {
  struct Case {
    const char* name;
    bool useRead;
    std::string sent;  // before the reader blocks
  };
  const Case cases[] = {
      {"Read", true, ""},
      {"ReadNBytes", false, ""},
      {"ReadNBytes after part of the bytes", false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    StreamCommunicator comm(fds[0], -1, "Blocked: ", GetParam());
    ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    LogCapture log;
    std::atomic<pid_t> readerTid{0};
    long readResult = 0;
    // Starts non-empty, so an empty result shows that ReadNBytes actually assigned it.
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
    // The reader is confirmed to sit inside poll before Disconnect. The test therefore checks
    // release from a blocked wait, not a check made before blocking.
    ASSERT_TRUE(socket_test::WaitUntilBlockedIn(readerTid, "poll"));
    comm.Disconnect();
    reader.join();
    if (c.useRead) {
      EXPECT_EQ(readResult, -1);
    } else {
      EXPECT_EQ(Text(bytes), c.sent);
      // ReadNBytes returns what had arrived ("" or "ab"). It logs the local close once and does
      // not log EOF, so a Disconnect is told apart from the peer hanging up.
      EXPECT_EQ(log.Count("Blocked: Socket closed\n"), 1u) << log.Text();
      EXPECT_FALSE(log.Contains("EOF received")) << log.Text();
    }
    EXPECT_FALSE(comm.IsOpen());
    close(fds[1]);
  }
}

// A server's reader that ends its connection when Disconnect releases it races the Disconnect itself; the
// loser must not shut down the descriptor number, which the next accepted connection may already reuse.
TEST_P(StreamCommunicatorTest, ConcurrentDisconnectsLeaveAReusedDescriptorAlone) {
  // 300 rounds because the outcome depends on timing. Once the reader is released it calls
  // Disconnect too, racing the main thread's call. The new pair created just afterwards may reuse
  // fds[0]'s number, and both of its ends must still send after the join. fds[1] stays open until
  // the round ends, so only the communicator releases fds[0].
  for (int round = 0; round < 300; ++round) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto comm = std::make_shared<StreamCommunicator>(fds[0], -1, "Raced: ", GetParam());
    std::atomic<bool> reading{false};
    std::thread reader([&] {
      reading = true;
      comm->ReadNBytes(4);
      comm->Disconnect();
    });
    ASSERT_TRUE(socket_test::WaitFor([&] { return reading.load(); }));
    comm->Disconnect();
    int next[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next), 0);
    reader.join();
    const char byte = 'x';
    EXPECT_EQ(send(next[0], &byte, 1, MSG_NOSIGNAL), 1) << "round " << round;
    EXPECT_EQ(send(next[1], &byte, 1, MSG_NOSIGNAL), 1) << "round " << round;
    close(next[0]);
    close(next[1]);
    close(fds[1]);
    if (HasFailure()) {
      break;
    }
  }
}

// Read-ahead on its own: what one receive takes, how the buffer is handed out, and what it must not do.
using ReadAheadTest = StreamPairTest;

TEST_F(ReadAheadTest, OneReceiveTakesWhatIsWaiting) {
  // A 64-byte buffer takes the whole 8-byte message in one receive. Poll must then report the
  // buffered bytes as waiting although the socket is empty, and Read returns the remaining 4 from
  // the buffer. Later, "ijkl" leaves 3 buffered and "mn" adds 2, so Read returns 3 + 2 = 5.
  StreamCommunicator& comm = Make(-1, 64);
  PeerSend("abcdefgh");
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "a");
  EXPECT_EQ(LeftInSocket(), 0) << "the first receive left bytes behind";
  EXPECT_EQ(comm.Poll(0), 1) << "bytes read ahead must count as waiting data";
  EXPECT_EQ(comm.Poll(-1), 1);
  EXPECT_EQ(Text(comm.ReadNBytes(3)), "bcd");
  // Read hands out the buffered bytes first ...
  unsigned char buffer[16];
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "efgh");
  EXPECT_EQ(comm.Poll(0), 0);
  // ... and adds what the socket holds besides, as one receive would have returned it.
  PeerSend("ijkl");
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "i");
  PeerSend("mn");
  EXPECT_EQ(comm.Read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "jklmn");
  EXPECT_EQ(comm.Poll(0), 0);
}

// Client connections: callers of the query client library wait on the raw handle with poll().
TEST_F(ReadAheadTest, WithoutReadAheadOnlyTheBytesAskedForLeaveTheSocket) {
  // With no read-ahead the socket holds exactly what was not asked for: 8 - 1 = 7, then 7 - 3 = 4.
  // A raw poll still sees the data.
  StreamCommunicator& comm = Make(-1, 0);
  PeerSend("abcdefgh");
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "a");
  EXPECT_EQ(LeftInSocket(), 7);
  EXPECT_EQ(Text(comm.ReadNBytes(3)), "bcd");
  EXPECT_EQ(LeftInSocket(), 4);
  pollfd entry = {handle_, POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 0), 1);
}

// Pieces smaller than the buffer are served from it, larger ones go straight to the caller; either way the
// stream comes out whole and in order.
TEST_F(ReadAheadTest, HandsOutTheStreamInOrderWhateverTheBufferSize) {
  const std::string stream = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  // The pieces sum to 1+2+5+3+9+1+11 = 32, the stream's length. Sizes 8 and 9 straddle the 9-byte
  // piece, and 31 and 32 straddle the stream length; 1 forces a receive for nearly every byte.
  const std::size_t pieces[] = {1, 2, 5, 3, 9, 1, 11};
  for (const std::size_t readAhead : {1, 3, 8, 9, 31, 32, 64}) {
    SCOPED_TRACE(readAhead);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The 20-second time-out bounds a hang, and closing the peer after sending makes the final
    // read meet end of stream.
    StreamCommunicator comm(fds[0], 20000, "Pieces: ", readAhead);
    ASSERT_EQ(send(fds[1], stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    close(fds[1]);
    std::size_t offset = 0;
    for (const std::size_t piece : pieces) {
      EXPECT_EQ(Text(comm.ReadNBytes(piece)), stream.substr(offset, piece));
      offset += piece;
    }
    EXPECT_EQ(offset, stream.size());
    EXPECT_TRUE(comm.ReadNBytes(1).empty());  // end of stream
  }
}

TEST_F(ReadAheadTest, TakenOverHandleIsNoLongerReadAhead) {
  LogCapture log;
  StreamCommunicator& comm = Make(-1, 64);
  PeerSend("abcdef");
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "a");
  EXPECT_EQ(comm.TakeOwnershipOfSocketHandle(), handle_);
  EXPECT_TRUE(log.Contains(
      "TestCommunicator: Handle taken over with 5 byte(s) read ahead, which the new owner will not see\n"))
      << log.Text();
  // The 5 bytes buffered before the take-over are still returned. The next read leaves 3 of "ghij"
  // in the socket, so reading ahead has stopped.
  EXPECT_EQ(Text(comm.ReadNBytes(5)), "bcdef");  // still the communicator's to hand out
  PeerSend("ghij");
  EXPECT_EQ(Text(comm.ReadNBytes(1)), "g");
  EXPECT_EQ(LeftInSocket(), 3) << "read ahead after the take-over";
  // Disconnect closes the taken-over handle, which destruction would not, so TearDown's count
  // matches.
  comm.Disconnect();
}

// A waiter blocked in Poll(-1) is woken by SocketClosed and gets -1. Afterwards Poll(0) gives 0,
// so the wake-up is not repeated. Real data still makes Poll(0) return 1. The helper does not
// close the socketpair, which is closed after its scope ends.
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
