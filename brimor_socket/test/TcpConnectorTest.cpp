// TCP connectors over real sockets, in the test's private network namespace: a veth pair with the
// link-local addresses fe80::a (va) and fe80::b (vb), and loopback.
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "SocketTestSupport.h"
#include "TcpClientConnector.h"
#include "TcpServerConnector.h"

namespace {

using brimor_socket::StreamCommunicatorIf;
using brimor_socket::TcpClientConnector;
using brimor_socket::TcpServerConnector;
using socket_test::LogCapture;
using socket_test::OpenDescriptorCount;

// The comma expression makes the call while this file's globals are initialised, so every test
// registered here runs after it without calling it itself; the bool only holds the `true`.
const bool kPrivateNetwork = (socket_test::UsePrivateNetworkForAllTests(), true);

// Turns received bytes into a string so that results compare as text; an empty vector, which is
// what a read that got nothing returns, gives "".
std::string AsText(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes that arrived at `handle` and are still in the socket, not yet received.
int LeftInSocket(int handle) {
  // Starting at -1 keeps a failed ioctl from passing for an empty socket: the EXPECT fails and the
  // caller sees -1, not 0.
  int count = -1;
  EXPECT_EQ(ioctl(handle, FIONREAD, &count), 0);
  return count;
}

// A TCP port that nothing listens on right now.
unsigned int FreePort() {
  // Binding to port 0 on the unspecified IPv6 address lets the kernel pick an unused port, which
  // getsockname reads back. Closing the socket frees the port again, so it is only likely, not
  // certain, to stay free until a connector binds it.
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin6_port);
}

// A plain IPv4 listener on 127.0.0.1, outside the classes under test.
int RawIpv4Listener(unsigned int& port) {
  // Uses the same port-0 trick as FreePort, but this socket stays listening with a backlog of 5,
  // so a connect completes before anyone accepts. The caller gets the chosen port through `port`
  // and owns the returned descriptor.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(fd, 5);
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Every test must end with as many open descriptors as it began with. The baseline is taken after
// veth_ is built, so only the sockets of the test itself count.
class TcpConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(veth_.Ok()) << veth_.Error();
    startDescriptors_ = OpenDescriptorCount();
  }
  void TearDown() override { EXPECT_EQ(OpenDescriptorCount(), startDescriptors_); }

  // Built before SetUp runs; SetUp then refuses to start a test whose pair could not be created.
  socket_test::VethPair veth_{"va", "fe80::a", "vb", "fe80::b"};
  std::size_t startDescriptors_ = 0;
};

TEST_F(TcpConnectorTest, ServerWithoutUsableAddressOpensNothingAndNeverBlocks) {
  const struct {
    const char* address;
    const char* message;
  } cases[] = {
      {"", "SrvConnector: No IP address configured"},
      {"fe80::zz", "SrvConnector: Invalid TCP server address: fe80::zz"},
      {"192.168.1.1", "SrvConnector: Invalid TCP server address: 192.168.1.1"},
  };
  // Nothing may be opened for any of the three addresses: the empty one, one that is not valid
  // IPv6 text, and an IPv4 one, which this server refuses too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture log;
    // Counted per case, so a descriptor left open by one address shows up under its own trace.
    const std::size_t before = OpenDescriptorCount();
    TcpServerConnector server(c.address, "va", FreePort(), "Srv", true);
    EXPECT_EQ(OpenDescriptorCount(), before);
    // Would pause a second per call if it took the failed-accept path.
    EXPECT_EQ(server.EstablishConnection(), nullptr);
    // The second call checks that the first failure left no state that would make a later call
    // wait or accept.
    EXPECT_EQ(server.EstablishConnection(), nullptr);
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    // No "accept failed" line means EstablishConnection returned without taking the failed-accept
    // path.
    EXPECT_FALSE(log.Contains("accept failed")) << log.Text();
  }
}

TEST_F(TcpConnectorTest, LinkLocalConnectionNeedsTheInterfaceAsScope) {
  LogCapture log;
  const unsigned int port = FreePort();
  TcpServerConnector server("fe80::a", "va", port, "Srv", false);
  EXPECT_TRUE(
      log.Contains("SrvConnector: New connector with IP:fe80::a PORT:" + std::to_string(port) + " IF:va"))
      << log.Text();

  TcpClientConnector client("fe80::a", port, 2000, "vb", "Cli");
  // The client connects before the server accepts: the kernel completes the handshake into the
  // listen backlog, and the later EstablishConnection takes the connection from there, so no
  // second thread is needed.
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr) << log.Text();
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);
  EXPECT_TRUE(log.Contains("SrvConnector: Connection opened. Socket: ")) << log.Text();
  EXPECT_TRUE(log.Contains("CliConnector: Connection opened. Socket: ")) << log.Text();

  // Write returns the number of bytes sent and ReadNBytes returns exactly the bytes asked for, in
  // both directions over the one connection.
  EXPECT_EQ(clientSide->Write(std::vector<unsigned char>{'a', 'b', 'c'}), 3);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(3)), "abc");
  EXPECT_EQ(serverSide->Write(std::vector<unsigned char>{'x', 'y'}), 2);
  EXPECT_EQ(AsText(clientSide->ReadNBytes(2)), "xy");

  // Without an interface a link-local address has no scope, and the kernel refuses it.
  TcpClientConnector unscoped("fe80::a", port, 2000, "", "Unscoped");
  EXPECT_EQ(unscoped.EstablishConnection(), nullptr);
  EXPECT_TRUE(log.Contains("UnscopedConnector: Connection failed. Code: -1")) << log.Text();
  EXPECT_TRUE(log.Contains("UnscopedConnector: ErrorCode=22 ErrorMsg:Invalid argument")) << log.Text();
}

TEST_F(TcpConnectorTest, AcceptedStreamsGetTheServersReadTimeout) {
  // One port serves both cases: the first case's server and client are destroyed at the end of the
  // loop body, before the second server binds the same port.
  const unsigned int port = FreePort();
  const struct {
    int readTimeoutMs;
    bool waitsForData;
  } cases[] = {{300, false}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readTimeoutMs);
    TcpServerConnector server("fe80::a", "va", port, "Srv", false, c.readTimeoutMs);
    TcpClientConnector client("fe80::a", port, 2000, "vb", "Cli");
    std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
    ASSERT_NE(clientSide, nullptr);
    std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
    ASSERT_NE(serverSide, nullptr);
    EXPECT_EQ(clientSide->Write(std::vector<unsigned char>{'1', '2'}), 2);
    // Default-constructed, so it is joinable only in the case where a thread was started.
    std::thread late;
    if (c.waitsForData) {
      // Without a time-out the reader waits for the rest, however late it comes.
      late = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        clientSide->Write(std::vector<unsigned char>{'3', '4'});
      });
    }
    // With 300 ms only two of the four bytes ever come, and the read returns those two after the
    // time-out instead of nothing. With -1 the read returns once '3' and '4' arrive 600 ms later.
    const std::vector<unsigned char> read = serverSide->ReadNBytes(4);
    EXPECT_EQ(AsText(read), c.waitsForData ? "1234" : "12");
    // Joined only after the read, so the late writer's reference to clientSide stays valid until
    // it has written.
    if (late.joinable()) late.join();
  }
}

TEST_F(TcpConnectorTest, AnyAddressServerReportsItsPortAndServesAnIpv4Client) {
  LogCapture log;
  int boundPort = 0;
  // Port 0 lets the kernel pick a port, which the connector writes to boundPort; a value of zero
  // or below there fails the test.
  TcpServerConnector server(0, 300, &boundPort, "Any");
  ASSERT_GT(boundPort, 0);

  // An IPv4 client with read time-out -1 and no interface reaches this server, so its socket
  // accepts IPv4 peers as well.
  TcpClientConnector client("127.0.0.1", static_cast<unsigned int>(boundPort), -1, "", "V4");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr) << log.Text();
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);
  EXPECT_EQ(clientSide->Write(std::vector<unsigned char>{'4'}), 1);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(1)), "4");
  // The accepted stream carries the connector's read time-out: a silent peer ends the read.
  EXPECT_TRUE(serverSide->ReadNBytes(1).empty());
}

// As over UNIX-domain sockets: accepted streams read ahead, client streams take only what is asked for.
TEST_F(TcpConnectorTest, AcceptedStreamsReadAheadClientStreamsDoNot) {
  int boundPort = 0;
  TcpServerConnector server(0, 2000, &boundPort, "Ahead");
  ASSERT_GT(boundPort, 0);
  TcpClientConnector client("127.0.0.1", static_cast<unsigned int>(boundPort), 2000, "", "Ahead");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr);
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);

  // Each four-byte write travels as one segment, so all of it is there once its first byte is.
  ASSERT_EQ(clientSide->Write(std::vector<unsigned char>{'a', 'b', 'c', 'd'}), 4);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(1)), "a");
  // FIONREAD reports 0 after a one-byte read: the accepted stream took all four bytes out of the
  // socket into its own buffer, and the next read is served from there.
  EXPECT_EQ(LeftInSocket(serverSide->GetSocketHandle()), 0);
  EXPECT_EQ(AsText(serverSide->ReadNBytes(3)), "bcd");

  ASSERT_EQ(serverSide->Write(std::vector<unsigned char>{'w', 'x', 'y', 'z'}), 4);
  EXPECT_EQ(AsText(clientSide->ReadNBytes(1)), "w");
  // On the client side three bytes are still in the socket, so a poll() on its handle still sees
  // them.
  EXPECT_EQ(LeftInSocket(clientSide->GetSocketHandle()), 3);
}

TEST_F(TcpConnectorTest, DottedAddressIsIpv4AndUnparsableAddressNeverConnects) {
  LogCapture log;
  unsigned int port = 0;
  const int listener = RawIpv4Listener(port);
  // An interface name given together with an IPv4 address does not stop the connection.
  TcpClientConnector client("127.0.0.1", port, -1, "va", "V4");
  std::shared_ptr<StreamCommunicatorIf> connection = client.EstablishConnection();
  EXPECT_NE(connection, nullptr) << log.Text();
  sockaddr_in peer = {};
  socklen_t length = sizeof(peer);
  // Accepting from the raw listener shows that the connection really arrived there.
  const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  EXPECT_GE(accepted, 0);
  EXPECT_EQ(length, sizeof(sockaddr_in));
  close(accepted);
  close(listener);
  // Releases the client's descriptor before the second connector is built.
  connection.reset();

  TcpClientConnector broken("fd00::zz", port, -1, "va", "Broken");
  // The unparsable address is already reported by the constructor, before any connection attempt;
  // EstablishConnection then gives nullptr.
  EXPECT_TRUE(log.Contains(
      "BrokenConnector: error while converting server address: fd00::zz from text to binary. Code: 0"))
      << log.Text();
  EXPECT_EQ(broken.EstablishConnection(), nullptr);
}

TEST_F(TcpConnectorTest, ConnectionAttemptIsBoundedByTheReadTimeout) {
  LogCapture log;
  // No host answers neighbour discovery for fe80::c: an unbounded attempt would wait for the kernel to
  // give up on the address, the bounded one reports its own time-out.
  TcpClientConnector client("fe80::c", FreePort(), 300, "vb", "Slow");
  EXPECT_EQ(client.EstablishConnection(), nullptr);
  // 110 is ETIMEDOUT: the 300 ms bound ran out before neighbour discovery gave up.
  EXPECT_TRUE(log.Contains("SlowConnector: ErrorCode=110 ErrorMsg:Connection timed out")) << log.Text();
}

TEST_F(TcpConnectorTest, RefusedConnectionIsReportedWithTheSystemError) {
  LogCapture log;
  // FreePort leaves nothing listening on the port, so the kernel answers with a reset and connect
  // fails with 111, ECONNREFUSED.
  TcpClientConnector client("fe80::a", FreePort(), 2000, "vb", "Refused");
  EXPECT_EQ(client.EstablishConnection(), nullptr);
  EXPECT_TRUE(log.Contains("RefusedConnector: Connection failed. Code: -1")) << log.Text();
  EXPECT_TRUE(log.Contains("RefusedConnector: ErrorCode=111 ErrorMsg:Connection refused")) << log.Text();
}

TEST_F(TcpConnectorTest, ServerListensOnAnAddressThatIsAddedLater) {
  LogCapture log;
  const unsigned int port = FreePort();
  TcpServerConnector server("fe80::c", "va", port, "Late", false);
  // fe80::c is on no interface yet when the server starts, and the test still expects no bind
  // failure for it.
  EXPECT_FALSE(log.Contains("LateConnector: Socket bind failed")) << log.Text();
  // nodad skips duplicate address detection, so the address can be used at once instead of after
  // the detection delay.
  ASSERT_TRUE(socket_test::Ip("addr add fe80::c/64 dev va nodad"));
  TcpClientConnector client("fe80::c", port, 2000, "vb", "Cli");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr) << log.Text();
  EXPECT_NE(server.EstablishConnection(), nullptr);
}

TEST_F(TcpConnectorTest, AcceptedStreamStopsWritingToAPeerThatDoesNotRead) {
  LogCapture log;
  const unsigned int port = FreePort();
  TcpServerConnector server("fe80::a", "va", port, "Srv", false);
  TcpClientConnector client("fe80::a", port, 2000, "vb", "Cli");
  std::shared_ptr<StreamCommunicatorIf> clientSide = client.EstablishConnection();
  ASSERT_NE(clientSide, nullptr);
  std::shared_ptr<StreamCommunicatorIf> serverSide = server.EstablishConnection();
  ASSERT_NE(serverSide, nullptr);
  // The client never reads: once both buffers are full the send time-out ends the write.
  const std::vector<unsigned char> chunk(1 << 20, 'x');
  long written = 0;
  for (int i = 0; i < 256 && written >= 0; ++i) {
    written = serverSide->Write(chunk);
  }
  EXPECT_EQ(written, -1);
}

TEST_F(TcpConnectorTest, ClosingReleasesAThreadWaitingInAcceptWithoutAnError) {
  LogCapture log;
  TcpServerConnector server("fe80::a", "va", FreePort(), "Wait", true);
  std::atomic<bool> returned{false};
  std::shared_ptr<StreamCommunicatorIf> result;
  std::thread waiter([&] {
    // The name lets FindThread locate this thread's id. WaitUntilBlockedIn then confirms the
    // thread is inside accept before the close, so the test covers a close during the wait and not
    // one before it.
    pthread_setname_np(pthread_self(), "acceptWaiter");
    result = server.EstablishConnection();
    returned = true;
  });
  const pid_t tid = socket_test::FindThread("acceptWaiter");
  ASSERT_NE(tid, 0);
  ASSERT_TRUE(socket_test::WaitUntilBlockedIn(tid, "accept"));
  server.CloseConnection();
  // result is a plain shared_ptr; join makes the thread's write to it visible here.
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, nullptr);
  EXPECT_TRUE(log.Contains("WaitConnector: Closing server socket")) << log.Text();
  EXPECT_FALSE(log.Contains("accept failed")) << log.Text();
  // Closed for good: no wait, no pause, no message.
  EXPECT_EQ(server.EstablishConnection(), nullptr);
}

// Accept failures are forced by the descriptor limit in a child process: a pending connection cannot be
// accepted while no descriptor number is free.
TEST_F(TcpConnectorTest, ConsecutiveAcceptFailuresAreCountedAndResetBySuccess) {
  // Lowering the descriptor limit affects the whole process, so it is done in a child. The parent
  // judges only the exit code and stderr, and its own descriptor count stays untouched.
  const test_support::ChildResult child = test_support::RunInChild([] {
    socket_test::InitTestLogging();
    const unsigned int port = FreePort();
    TcpServerConnector server("fe80::a", "va", port, "Limit", false);
    TcpClientConnector client("fe80::a", port, 2000, "vb", "Cli");
    // Both connects finish in the listen backlog without an accept: one is used by the failures
    // before the success and by the success itself, the other by the failure after it.
    auto first = client.EstablishConnection();
    auto second = client.EstablishConnection();
    if (first == nullptr || second == nullptr) _exit(3);
    rlimit original = {};
    getrlimit(RLIMIT_NOFILE, &original);
    // dup returns the lowest free descriptor number. With that number as the soft limit, every
    // lower number is in use and no new one is allowed, so accept fails with errno 24, EMFILE.
    // Example: 0 to 6 are open, dup gives 7, and the limit becomes 7.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
    for (int i = 0; i < 2; ++i) {
      // Two failures in a row, logged as 1 and then 2 times.
      if (server.EstablishConnection() != nullptr) _exit(4);
    }
    setrlimit(RLIMIT_NOFILE, &original);
    // With the limit restored, the pending connection is accepted, and this success resets the
    // counter.
    auto accepted = server.EstablishConnection();
    if (accepted == nullptr) _exit(5);
    // The accepted stream took a number, so the lowest free one is measured again before
    // tightening the limit.
    const int next = dup(0);
    close(next);
    tight.rlim_cur = static_cast<rlim_t>(next);
    setrlimit(RLIMIT_NOFILE, &tight);
    // The next failure after the success must be counted as the first again.
    if (server.EstablishConnection() != nullptr) _exit(6);
    setrlimit(RLIMIT_NOFILE, &original);
    // _exit ends the child without exit handlers or static destructors; the codes 3 to 6 tell
    // which step failed.
    _exit(0);
  });
  EXPECT_EQ(child.exit_status, 0) << child.stderr_text;
  const std::string& output = child.stderr_text;
  const std::string prefix = "LimitConnector: Connection accept failed. errno: 24. Happened ";
  const size_t one = output.find(prefix + "1 times in a row.");
  const size_t two = output.find(prefix + "2 times in a row.");
  const size_t opened = output.find("LimitConnector: Connection opened. Socket: ");
  ASSERT_NE(one, std::string::npos) << output;
  ASSERT_NE(two, std::string::npos) << output;
  ASSERT_NE(opened, std::string::npos) << output;
  // Expected log order: 1 and 2 before the success, a new 1 after it, and never 3, which a counter
  // that survived the success would reach.
  EXPECT_LT(one, two);
  EXPECT_LT(two, opened);
  EXPECT_NE(output.find(prefix + "1 times in a row.", opened), std::string::npos) << output;
  EXPECT_EQ(output.find(prefix + "3 times"), std::string::npos) << output;
}

}  // namespace
