/*
 * Tests the UNIX-domain stream client and server connectors, each under a temporary root that the
 * fixture exports as BRIMOR_ROOT, so system paths such as /run/brimor/x.sock land below it.
 * Servers are built first and bind the socket file; clients then connect, and the server's
 * EstablishConnection accepts from the backlog. Raw helpers create situations the connectors
 * cannot: a plain client, or a listener whose backlog is full. Every test must end with the
 * descriptor count it started with. The accept-failure counter is driven in a child process with a
 * lowered descriptor limit, and its stderr is checked afterwards.
 */
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace {

using brimor_socket::StreamCommunicatorIf;
using brimor_socket::UnixStreamClientConnector;
using brimor_socket::UnixStreamServerConnector;
using socket_test::LogCapture;
using socket_test::OpenDescriptorCount;

std::string AsText(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes that arrived at `handle` and are still in the socket, not yet received.
int LeftInSocket(int handle) {
  // Starting at -1 makes a failed ioctl show as -1 rather than as an empty socket.
  int count = -1;
  EXPECT_EQ(ioctl(handle, FIONREAD, &count), 0);
  return count;
}

// stat follows the path; this is true only if something exists there and it is a socket, so a
// regular file at the path gives false.
bool IsSocketFile(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Copying at most sizeof(sun_path) - 1 characters into a zeroed address keeps the path terminated
// and cuts a longer one. If connect fails, the socket is closed and -1 is returned; otherwise the
// caller owns the descriptor.
int RawConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listener that never accepts, whose backlog is full: each further connect() would block in the kernel.
class FullListener {
 public:
  // listen uses a backlog of 0, and non-blocking connects then fill the queue until one fails.
  // full_ is set only when that failure is EAGAIN, what a full backlog gives. If all 64 connects
  // succeed, or one fails with another error, Full() stays false and the test stops.
  explicit FullListener(const std::string& path) : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 0), 0);
    for (int i = 0; i < 64; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        full_ = errno == EAGAIN;
        close(fd);
        break;
      }
      queued_.push_back(fd);
    }
  }
  // The listener is closed before the queued client ends.
  ~FullListener() {
    Close();
    for (const int fd : queued_) close(fd);
  }
  bool Full() const { return full_; }
  // Takes one queued connection, which makes room for one more.
  void AcceptOne() {
    const int fd = accept(listener_, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  // Closing the listener also releases a connect() blocked on it.
  void Close() {
    // Setting -1 makes a second Close, such as the destructor's after the test's own, do nothing.
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

 private:
  int listener_;
  bool full_ = false;
  std::vector<int> queued_;
};

// Each test runs under its own BRIMOR_ROOT; connectors get system paths and resolve them below it.
class UnixStreamConnectorTest : public ::testing::Test {
 protected:
  // BRIMOR_ROOT is overwritten for each test and points at this test's temporary directory.
  // run/brimor is created so that socket paths there can be bound.
  void SetUp() override {
    startDescriptors_ = OpenDescriptorCount();
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    root_.MakeDir("run/brimor");
  }
  void TearDown() override {
    // Unset so that nothing later in the process resolves paths under a directory that is about to
    // go.
    unsetenv("BRIMOR_ROOT");
    EXPECT_EQ(OpenDescriptorCount(), startDescriptors_);
  }
  // Plain concatenation: system paths start with '/', so the root is followed directly by the
  // path.
  std::string Resolved(const std::string& systemPath) const { return root_.Path() + systemPath; }

  test_support::TempDir root_;
  std::size_t startDescriptors_ = 0;
};

TEST_F(UnixStreamConnectorTest, ClientAndServerMeetBelowTheRoot) {
  LogCapture log;
  UnixStreamServerConnector server("/run/brimor/test.sock", 1000, "Srv", false);
  // The file is bound below the root, and nothing appears at the real system path.
  EXPECT_TRUE(IsSocketFile(Resolved("/run/brimor/test.sock")));
  EXPECT_FALSE(IsSocketFile("/run/brimor/test.sock"));
  UnixStreamClientConnector client("/run/brimor/test.sock", 1000, "Cli");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr);
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);

  EXPECT_EQ(clientSide->Write(std::vector<unsigned char>{'p', 'i', 'n', 'g'}), 4);
  const std::vector<unsigned char> ping = serverSide->ReadNBytes(4);
  EXPECT_EQ(std::string(ping.begin(), ping.end()), "ping");
  EXPECT_EQ(serverSide->Write(std::vector<unsigned char>{'p', 'o', 'n', 'g'}), 4);
  const std::vector<unsigned char> pong = clientSide->ReadNBytes(4);
  EXPECT_EQ(std::string(pong.begin(), pong.end()), "pong");

  const std::string text = log.Text();
  EXPECT_NE(
      text.find("SrvConnector: New server connector: " + Resolved("/run/brimor/test.sock") + ". Socket: "),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("SrvConnector: Connection opened. Socket: " + std::to_string(serverSide->GetSocketHandle())),
      std::string::npos);
  // Disconnecting the server side closes its socket; the client's next read then sees end of
  // stream and returns an empty vector.
  serverSide->Disconnect();
  EXPECT_TRUE(log.Contains("SrvCommunicator: Closing socket: "));
  EXPECT_TRUE(clientSide->ReadNBytes(1).empty());
}

// A daemon reads its accepted connections through the communicator alone, so they read ahead; a client
// connection does not, as its handle may be waited on with poll().
TEST_F(UnixStreamConnectorTest, AcceptedConnectionsReadAheadClientConnectionsDoNot) {
  UnixStreamServerConnector server("/run/brimor/ahead.sock", 1000, "Srv", false);
  UnixStreamClientConnector client("/run/brimor/ahead.sock", 1000, "Cli");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr);
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);

  ASSERT_EQ(clientSide->Write(std::vector<unsigned char>{'a', 'b', 'c', 'd'}), 4);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(1)), "a");
  // Nothing is left in the socket after a one-byte read, because the accepted side already holds
  // "bcd" in its own buffer.
  EXPECT_EQ(LeftInSocket(serverSide->GetSocketHandle()), 0);
  // Poll still reports data although the socket is empty, so it takes the read-ahead buffer into
  // account.
  EXPECT_GT(serverSide->Poll(0), 0);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(3)), "bcd");

  ASSERT_EQ(serverSide->Write(std::vector<unsigned char>{'w', 'x', 'y', 'z'}), 4);
  EXPECT_EQ(AsText(clientSide->ReadNBytes(1)), "w");
  // The client leaves three bytes in the socket, where a poll() on its handle can see them.
  EXPECT_EQ(LeftInSocket(clientSide->GetSocketHandle()), 3);
}

TEST_F(UnixStreamConnectorTest, ClientFailsWhenNobodyListens) {
  LogCapture log;
  // Nothing listens at the path, so connect fails and the log names the resolved path.
  UnixStreamClientConnector client("/run/brimor/absent.sock", -1, "Cli");
  EXPECT_EQ(client.EstablishConnection(), nullptr);
  EXPECT_TRUE(log.Contains("CliConnector: Connecting to UNIX domain socket " +
                           Resolved("/run/brimor/absent.sock") + " failed. errno: "))
      << log.Text();
}

// A server that is alive but does not accept (stopped, stuck) must not hold a client past its connect bound.
TEST_F(UnixStreamConnectorTest, FullBacklogDoesNotBlockAClientPastItsBound) {
  // A connect time-out of 0 gives up at once and 300 waits that long. kConnectTimeoutOfReads takes
  // the read time-out of 300 as the bound. 30000 waits long enough for the room that AcceptOne
  // makes.
  const struct {
    const char* what;
    int readTimeoutMs;
    int connectTimeoutMs;
    bool roomIsMade;
    bool connects;
  } cases[] = {
      {"no wait asked", 20000, 0, false, false},
      {"a bound of its own", 20000, 300, false, false},
      {"the read time-out as bound", 300, UnixStreamClientConnector::kConnectTimeoutOfReads, false, false},
      {"room made within the bound", 20000, 30000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const std::string path = Resolved("/run/brimor/full.sock");
    // Removes the previous case's socket file, since binding the same path again fails while it
    // exists.
    unlink(path.c_str());
    FullListener listener(path);
    ASSERT_TRUE(listener.Full());
    UnixStreamClientConnector client("/run/brimor/full.sock", c.readTimeoutMs, "Cli", c.connectTimeoutMs);
    std::atomic<bool> started{false};
    // std::async runs the connect on its own thread, so this thread can make room or time the
    // wait.
    auto connection = std::async(std::launch::async, [&] {
      started = true;
      return client.EstablishConnection();
    });
    if (c.roomIsMade) {
      // started only orders the accept after the task has begun. Whether the connect is already
      // blocked by then does not matter, because the freed slot serves it either way.
      ASSERT_TRUE(socket_test::WaitFor([&] { return started.load(); }));
      listener.AcceptOne();
    }
    // The wait limit is the connect time-out when it is not negative, else the read time-out, plus
    // 10 s of slack; for example, 300 gives 10300 ms.
    const int bound = c.connectTimeoutMs >= 0 ? c.connectTimeoutMs : c.readTimeoutMs;
    const bool ended =
        connection.wait_for(std::chrono::milliseconds(bound + 10000)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still connecting 10 s past its bound of " << bound << " ms";
    // Closing the listener releases a connect that is still blocked, so get() returns and the test
    // fails instead of hanging.
    if (!ended) listener.Close();
    EXPECT_EQ(connection.get() != nullptr, c.connects);
    if (!c.connects) {
      // A client that gives up logs that the backlog stayed full, together with EAGAIN.
      EXPECT_TRUE(log.Contains("CliConnector: Connecting to UNIX domain socket " + path +
                               " failed (its backlog stayed full). errno: " + std::to_string(EAGAIN)))
          << log.Text();
    }
  }
}

TEST_F(UnixStreamConnectorTest, StaleFileAtThePathIsReplaced) {
  // A regular file is written at the socket path before any server exists.
  root_.WriteFile("run/brimor/stale.sock", "left over by an earlier run");
  { UnixStreamServerConnector first("/run/brimor/stale.sock", -1, "First", false); }
  // The first connector's socket file is still there; the second start removes it and binds.
  EXPECT_TRUE(IsSocketFile(Resolved("/run/brimor/stale.sock")));
  LogCapture log;
  UnixStreamServerConnector second("/run/brimor/stale.sock", -1, "Second", false);
  // A raw connect to the resolved path succeeds, so the second server is really listening there,
  // and accepting returns a stream.
  const int fd = RawConnect(Resolved("/run/brimor/stale.sock"));
  ASSERT_GE(fd, 0);
  EXPECT_NE(second.EstablishConnection(), nullptr);
  close(fd);
  // No "Binding address" line, so the second server bound without error.
  EXPECT_FALSE(log.Contains("Binding address")) << log.Text();
}

TEST_F(UnixStreamConnectorTest, LongPathIsCutTo107Characters) {
  const std::string systemPath = "/run/brimor/" + std::string(150, 'n');
  // On Linux, sun_path holds 108 bytes, which leaves 107 characters before the terminating zero;
  // the server's file appears at the path cut to that length.
  const std::string cut = Resolved(systemPath).substr(0, 107);
  ASSERT_GT(Resolved(systemPath).size(), 107u);
  UnixStreamServerConnector server(systemPath, -1, "Long", false);
  EXPECT_TRUE(IsSocketFile(cut));
  // The client cuts the path the same way, so both meet at the shortened name.
  UnixStreamClientConnector client(systemPath, -1, "Long");
  auto clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr);
  EXPECT_NE(server.EstablishConnection(), nullptr);
}

TEST_F(UnixStreamConnectorTest, BindFailureIsLoggedAndAcceptFails) {
  LogCapture log;
  // The directory does not exist, so binding fails and listening fails after it; both are expected
  // in the log.
  UnixStreamServerConnector server("/missing-directory/x.sock", -1, "Bad", false);
  EXPECT_TRUE(log.Contains("BadConnector: Binding address to UNIX domain socket: ")) << log.Text();
  EXPECT_TRUE(log.Contains("BadConnector: Failed to listen to socket: "));
  // Accepting on a socket that never listened fails with 22, EINVAL, and counts as the first
  // failure.
  EXPECT_EQ(server.EstablishConnection(), nullptr);
  EXPECT_TRUE(log.Contains("BadConnector: Connection accept failed. errno: 22. Happened 1 times in a row."))
      << log.Text();
}

TEST_F(UnixStreamConnectorTest, CloseConnectionReleasesBlockedAcceptSilently) {
  LogCapture log;
  UnixStreamServerConnector server("/run/brimor/close.sock", -1, "Closing", false);
  std::atomic<pid_t> tid{0};
  bool returnedEmpty = false;
  std::thread acceptor([&] {
    // The thread publishes its own id so WaitUntilBlockedIn can watch it enter accept; until then
    // tid stays 0.
    tid = socket_test::CurrentThreadId();
    returnedEmpty = server.EstablishConnection() == nullptr;
  });
  ASSERT_TRUE(socket_test::WaitFor([&] { return tid != 0; }));
  ASSERT_TRUE(socket_test::WaitUntilBlockedIn(tid, "accept"));
  // Closing from this thread wakes the blocked accept, which returns nullptr without an "accept
  // failed" line.
  server.CloseConnection();
  acceptor.join();
  EXPECT_TRUE(returnedEmpty);
  EXPECT_TRUE(log.Contains("ClosingConnector: Closing server socket: "));
  EXPECT_FALSE(log.Contains("accept failed")) << log.Text();
  server.CloseConnection();  // a second close changes nothing
  // Two closes leave only one closing line.
  EXPECT_EQ(log.Count("ClosingConnector: Closing server socket: "), 1u);
}

TEST_F(UnixStreamConnectorTest, AcceptAfterCloseReportsInvalidHandle) {
  LogCapture log;
  UnixStreamServerConnector server("/run/brimor/closed.sock", -1, "Closed", false);
  server.CloseConnection();
  // After the close the handle is -1, and EstablishConnection reports that handle.
  EXPECT_EQ(server.EstablishConnection(), nullptr);
  EXPECT_TRUE(log.Contains("ClosedConnector: Invalid server socket handle: -1")) << log.Text();
}

// Accept failures are forced by the descriptor limit in a child process: a pending connection cannot be
// accepted while no descriptor number is free.
TEST_F(UnixStreamConnectorTest, ConsecutiveAcceptFailuresAreCounted) {
  // As in the TCP test, the limit is lowered only in a child, and [this] is captured for Resolved.
  // The two raw connects wait in the backlog until the server accepts.
  const test_support::ChildResult child = test_support::RunInChild([this] {
    socket_test::InitTestLogging();
    UnixStreamServerConnector server("/run/brimor/limit.sock", -1, "Limit", false);
    const int first = RawConnect(Resolved("/run/brimor/limit.sock"));
    const int second = RawConnect(Resolved("/run/brimor/limit.sock"));
    if (first < 0 || second < 0) _exit(3);
    rlimit original = {};
    getrlimit(RLIMIT_NOFILE, &original);
    // dup gives the lowest free number; as the limit, it leaves no number free, so accept fails
    // with 24, EMFILE.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
    // Three failures in a row, logged as 1, 2 and 3 times.
    for (int i = 0; i < 3; ++i) {
      if (server.EstablishConnection() != nullptr) _exit(4);
    }
    setrlimit(RLIMIT_NOFILE, &original);
    // Restoring the limit lets the first pending connection in, which resets the counter.
    auto accepted = server.EstablishConnection();
    if (accepted == nullptr) _exit(5);
    // The accepted stream took a descriptor number, so the lowest free one is found again before
    // tightening the limit.
    const int pipeAndSocket = dup(0);
    close(pipeAndSocket);
    tight.rlim_cur = static_cast<rlim_t>(pipeAndSocket);
    setrlimit(RLIMIT_NOFILE, &tight);
    // One failure after the success, which is counted from 1 again.
    if (server.EstablishConnection() != nullptr) _exit(6);
    setrlimit(RLIMIT_NOFILE, &original);
    _exit(0);
  });
  EXPECT_EQ(child.exit_status, 0);
  const std::string& output = child.stderr_text;
  const std::string prefix = "LimitConnector: Connection accept failed. errno: 24. Happened ";
  const size_t one = output.find(prefix + "1 times in a row.");
  const size_t two = output.find(prefix + "2 times in a row.");
  const size_t three = output.find(prefix + "3 times in a row.");
  const size_t opened = output.find("LimitConnector: Connection opened. Socket: ");
  const size_t oneAgain = output.find(prefix + "1 times in a row.", opened);
  ASSERT_NE(one, std::string::npos) << output;
  ASSERT_NE(two, std::string::npos) << output;
  ASSERT_NE(three, std::string::npos) << output;
  ASSERT_NE(opened, std::string::npos) << output;
  // The log must show 1, 2 and 3 before the success, a new 1 after it, and never 4.
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, opened);
  EXPECT_NE(oneAgain, std::string::npos) << output;
  EXPECT_EQ(output.find(prefix + "4 times"), std::string::npos);
}

}  // namespace
