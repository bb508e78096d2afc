// Peer identification against real processes: a forked child connects over a UNIX-domain socket or over
// loopback TCP and waits until the test has identified it.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SocketTestSupport.h"
#include "StreamCommunicator.h"
#include "TcpPeerIdentifier.h"
#include "TempDir.h"
#include "UnixStreamServerConnector.h"

namespace {

using brimor_socket::StreamCommunicator;
using brimor_socket::StreamCommunicatorIf;
using brimor_socket::TcpPeerIdentifier;
using brimor_socket::UnixStreamServerConnector;
using socket_test::LogCapture;

// User and group ids that the forked child switches to when a case asks for another user; Expected
// reports them as the identity the test must then find.
constexpr uid_t kOtherUid = 4242;
constexpr gid_t kOtherGid = 4343;

// What ExpectIdentity compares field by field against the ucred that GetProcessCredentials fills
// in.
struct Identity {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

// A child process that connects (with `connectFn`, optionally after switching to another user), sends one
// byte and then blocks until the test closes the connection.
class PeerProcess {
 public:
  // The child runs the whole body and always ends in _exit, so it never returns into the test
  // framework; the parent only keeps the pid and returns at once, possibly before the child has
  // connected. The groups and gid are dropped before setuid because after setuid to a non-root
  // user the process can no longer change them. The exit codes 2, 3 and 4 tell which step failed.
  PeerProcess(const std::function<int()>& connectFn, bool switchUser) {
    pid_ = fork();
    if (pid_ == 0) {
      if (switchUser) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherGid) != 0 || setuid(kOtherUid) != 0) _exit(2);
        prctl(PR_SET_DUMPABLE, 1);  // keeps /proc/<pid> owned by the new user
      }
      // Runs in the child, which holds its own copy of the parent's memory, so the lambda's
      // captured references (path, port) read the values as they were at the fork.
      const int fd = connectFn();
      if (fd < 0) _exit(3);
      char byte = 'c';
      // The one byte lets the parent's ReadNBytes(1) confirm that the connection is established
      // before it starts identifying the peer.
      if (write(fd, &byte, 1) != 1) _exit(4);
      (void)read(fd, &byte, 1);  // returns when the test closes its end
      _exit(0);
    }
  }
  // Blocks until the child exits. The child exits only after the test has closed its end of the
  // connection, so each test disconnects before this destructor runs.
  ~PeerProcess() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  // An unswitched child inherits the parent's real uid and gid, so those are the expected ids; the
  // pid is always the forked one.
  Identity Expected(bool switchUser) const {
    return switchUser ? Identity{pid_, kOtherUid, kOtherGid} : Identity{pid_, getuid(), getgid()};
  }

 private:
  // Holds the child's pid in the parent and 0 in the child. It is -1 if fork failed, and the
  // destructor then waits for nothing.
  pid_t pid_;
};

// setgroups, setgid and setuid need root. Cases that switch user are silently left out (continue,
// not skipped) when the test is not run as root.
bool CanSwitchUser() { return geteuid() == 0; }

// Why TCP peers cannot be looked up here, or "": qemu-user, which runs these tests on an x86-64 machine for
// the aarch64 target, has no sock_diag netlink sockets. Any Linux kernel has them.
std::string SockDiagUnavailable() {
  // Opening a NETLINK_SOCK_DIAG socket is exactly what the TCP lookup needs, so success means the
  // tests can run. The socket is closed at once so the descriptor count stays unchanged, and the
  // empty result is what the macro reads as available.
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd >= 0) {
    close(fd);
    return "";
  }
  return std::string("this system cannot open a sock_diag netlink socket (") + std::strerror(errno) +
         "), as under user-mode emulation";
}

// This is a macro rather than a function because GTEST_SKIP returns from the test body that calls
// it; do/while(false) makes it a single statement.
#define SKIP_WITHOUT_SOCK_DIAG()                   \
  do {                                             \
    const std::string why = SockDiagUnavailable(); \
    if (!why.empty()) GTEST_SKIP() << why;         \
  } while (false)

// Uses EXPECT, not ASSERT, so a wrong pid, uid and gid are all reported in one run.
void ExpectIdentity(const ucred& got, const Identity& expected) {
  EXPECT_EQ(got.pid, expected.pid);
  EXPECT_EQ(got.uid, expected.uid);
  EXPECT_EQ(got.gid, expected.gid);
}

class PeerCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { startDescriptors_ = socket_test::OpenDescriptorCount(); }
  // Any descriptor left open by the test fails here: a listener, an accepted connection or a
  // netlink socket.
  void TearDown() override { EXPECT_EQ(socket_test::OpenDescriptorCount(), startDescriptors_); }
  std::size_t startDescriptors_ = 0;
};

// The same-user case runs first, and the other-user case only as root. The log check proves that a
// UNIX-domain peer never falls back to the TCP lookup.
TEST_F(PeerCredentialsTest, UnixPeerIsIdentifiedBySoPeercredAlone) {
  for (const bool switchUser : {false, true}) {
    if (switchUser && !CanSwitchUser()) continue;
    SCOPED_TRACE(switchUser ? "other user" : "same user");
    test_support::TempDir dir;
    chmod(dir.Path().c_str(), 0755);  // reachable for the other user
    const std::string path = dir.Path() + "/peer.sock";
    UnixStreamServerConnector server(path, -1, "Peer", false);
    // The chmod follows the connector's construction, so it acts on the socket file the listener
    // is bound to; it lets a child running under another uid connect.
    chmod(path.c_str(), 0666);
    std::shared_ptr<StreamCommunicatorIf> connection;
    {
      PeerProcess child(
          [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // Copies at most sizeof(sun_path) - 1 bytes, so the zero-initialised last byte stays
            // as the terminator.
            path.copy(address.sun_path, sizeof(address.sun_path) - 1);
            return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
          },
          switchUser);
      // Blocks until the child connects.
      connection = server.EstablishConnection();
      ASSERT_NE(connection, nullptr);
      ASSERT_EQ(connection->ReadNBytes(1).size(), 1u);
      // Created after the read, so the log holds only what GetProcessCredentials writes.
      LogCapture log;
      ucred credentials = {};
      // 0 means the peer was identified; the later tests show that 1 means it was not.
      EXPECT_EQ(connection->GetProcessCredentials(&credentials), 0);
      ExpectIdentity(credentials, child.Expected(switchUser));
      EXPECT_FALSE(log.Contains("IdentifyConnectionClientFull")) << log.Text();
      connection->Disconnect();
    }
  }
}

// One loopback variant: the address family, its loopback address as text, and whether the child
// switches user.
struct TcpCase {
  const char* name;
  int family;
  const char* loopback;
  bool switchUser;
};

// Listens on the loopback address of `family` at an ephemeral port; returns the socket and the port.
int ListenOnLoopback(const TcpCase& c, uint16_t& port) {
  // The zero-initialised storage leaves the port at 0, so the kernel picks a free one; getsockname
  // then reads it back. If bind or listen fails, the socket is closed, -1 is returned and `port`
  // is left as it was.
  const int fd = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address = {};
  socklen_t length;
  if (c.family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, c.loopback, &a6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    inet_pton(AF_INET, c.loopback, &a4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 5) != 0) {
    close(fd);
    return -1;
  }
  // `length` is in/out here and still holds the size of the family's address structure.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(c.family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

// Returns the connected descriptor, or -1 if the connect fails. It is called in the forked child
// and, in the self test, in this process.
int ConnectToLoopback(const TcpCase& c, uint16_t port) {
  const int fd = socket(c.family, SOCK_STREAM, 0);
  sockaddr_storage address = {};
  socklen_t length;
  if (c.family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    inet_pton(AF_INET6, c.loopback, &a6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    inet_pton(AF_INET, c.loopback, &a4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  return connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? fd : -1;
}

// For each family and user, the parent accepts the child's loopback connection and must identify
// it. This goes through sock_diag, which finds the socket, and then a /proc scan, which finds the
// process holding it. The four log lines prove that this path was taken.
TEST_F(PeerCredentialsTest, LocalTcpPeerIsFoundThroughSockDiagAndProc) {
  SKIP_WITHOUT_SOCK_DIAG();
  const TcpCase cases[] = {
      {"IPv6 loopback, same user", AF_INET6, "::1", false},
      {"IPv6 loopback, other user", AF_INET6, "::1", true},
      {"IPv4 loopback, same user", AF_INET, "127.0.0.1", false},
      {"IPv4 loopback, other user", AF_INET, "127.0.0.1", true},
  };
  for (const TcpCase& c : cases) {
    if (c.switchUser && !CanSwitchUser()) continue;
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int listener = ListenOnLoopback(c, port);
    ASSERT_GE(listener, 0);
    {
      PeerProcess child([&] { return ConnectToLoopback(c, port); }, c.switchUser);
      // Accepted with close-on-exec. The next assertion catches an accept that produced no open
      // connection.
      StreamCommunicator connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), -1, "Tcp: ");
      ASSERT_TRUE(connection.IsOpen());
      ASSERT_EQ(connection.ReadNBytes(1).size(), 1u);
      LogCapture log;
      ucred credentials = {};
      EXPECT_EQ(connection.GetProcessCredentials(&credentials), 0) << log.Text();
      ExpectIdentity(credentials, child.Expected(c.switchUser));
      EXPECT_TRUE(log.Contains("Tcp: messagetype SOCK_DIAG_BY_FAMILY")) << log.Text();
      EXPECT_TRUE(log.Contains("Tcp: FindProcessWithFileOpen: found pid: "));
      EXPECT_TRUE(log.Contains("Tcp: enter IdentifyConnectionClientFull"));
      EXPECT_TRUE(log.Contains("Tcp: exit GetProcessCredentials"));
      connection.Disconnect();
    }
    // Closed in every case so that TearDown's descriptor count matches.
    close(listener);
  }
}

// Both ends in this process: the diagnostics find the socket, but this process never counts as the peer.
TEST_F(PeerCredentialsTest, TcpPeerWithoutOtherLocalProcessIsNotIdentified) {
  SKIP_WITHOUT_SOCK_DIAG();
  const TcpCase c = {"self", AF_INET6, "::1", false};
  uint16_t port = 0;
  const int listener = ListenOnLoopback(c, port);
  ASSERT_GE(listener, 0);
  const int client = ConnectToLoopback(c, port);
  ASSERT_GE(client, 0);
  {
    // Both ends belong to this process, so the /proc search has no other holder of the client
    // socket to find.
    StreamCommunicator connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), -1, "Self: ");
    LogCapture log;
    ucred credentials = {};
    // 1 is the result for a peer that cannot be attributed to another process.
    EXPECT_EQ(connection.GetProcessCredentials(&credentials), 1);
    EXPECT_TRUE(log.Contains("Self: Could not find process with file open")) << log.Text();
  }
  close(client);
  close(listener);
}

TEST_F(PeerCredentialsTest, UnknownTcpPeerSocketIsNotIdentified) {
  SKIP_WITHOUT_SOCK_DIAG();
  TcpPeerIdentifier identifier("Unknown: ");
  sockaddr_in6 peer = {};
  sockaddr_in6 local = {};
  peer.sin6_family = local.sin6_family = AF_INET6;
  // These addresses lie in the documentation prefix 2001:db8::/32, which no machine uses, so the
  // sock_diag query ends with NLMSG_DONE and no entry.
  inet_pton(AF_INET6, "2001:db8::7", &peer.sin6_addr);
  inet_pton(AF_INET6, "2001:db8::8", &local.sin6_addr);
  peer.sin6_port = htons(1);  // no socket of this machine uses these ports
  local.sin6_port = htons(2);
  LogCapture log;
  ucred credentials = {};
  EXPECT_EQ(identifier.IdentifyConnectionClientFull(&credentials, peer, local), 1);
  EXPECT_TRUE(log.Contains("Unknown: messagetype NLMSG_DONE")) << log.Text();
  EXPECT_TRUE(log.Contains("Unknown: GetSocketDiagnostic failed"));
}

// Checks the /proc helpers one at a time. GetGidFromPid reads /proc/<pid>/status.
// HasProcessFileOpen looks for a descriptor link naming "pipe:[inode]". FindProcessWithFileOpen
// scans processes, where uid 0 examines all of them, and returns -1 when none matches.
TEST_F(PeerCredentialsTest, ProcHelpers) {
  TcpPeerIdentifier identifier("Proc: ");
  EXPECT_EQ(identifier.GetGidFromPid(getpid()), getgid());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child drops its write end so that the parent's close can give the child's read an end of
    // file; without this the child would wait forever.
    close(fds[1]);
    char byte;
    (void)read(fds[0], &byte, 1);
    _exit(0);
  }
  close(fds[0]);
  struct stat status = {};
  ASSERT_EQ(fstat(fds[1], &status), 0);
  const std::string ownPipe = "pipe:[" + std::to_string(status.st_ino) + "]";
  // The child inherited the read end of the same pipe, so it holds the same "pipe:[inode]" link.
  EXPECT_TRUE(identifier.HasProcessFileOpen(child, ownPipe));
  // The parent still holds the same pipe inode through its write end, yet the child is found. This
  // process is not counted, just as in the self-connection test.
  EXPECT_EQ(identifier.FindProcessWithFileOpen(ownPipe, 0), child);  // every process examined
  EXPECT_EQ(identifier.FindProcessWithFileOpen(ownPipe, getuid()), child);
  // The uid filter excludes the child, so no process matches.
  EXPECT_EQ(identifier.FindProcessWithFileOpen(ownPipe, getuid() + 777), -1);  // nobody of that user
  EXPECT_FALSE(identifier.HasProcessFileOpen(child, "socket:[1]"));
  // Closing the last write end makes the child's read return; it exits and is reaped.
  close(fds[1]);
  int exitStatus = 0;
  waitpid(child, &exitStatus, 0);

  LogCapture log;
  EXPECT_EQ(identifier.GetGidFromPid(child), 0u);  // exited
  EXPECT_TRUE(log.Contains("Proc: Could not open to find GID /proc/" + std::to_string(child) + "/status"));
  // After the reap, only this process holds the pipe, and it is never counted.
  EXPECT_EQ(identifier.FindProcessWithFileOpen(ownPipe, 0), -1);
}

}  // namespace
