// Local clients that try to hold up or lock out everyone else: connections that never read their answers,
// and users who open connections until they are refused.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DaemonTest.h"

namespace plenar_it {
namespace {

using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::QueryAction;

const QueryAction kNaviSubscribes{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"};

// A UNIX-domain stream connection of the test process itself, used with system calls only.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Send(const std::vector<uint8_t>& bytes) const {
    return fd_ >= 0 &&
           send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Bytes received and not read.
  int Pending() const {
    int pending = -1;
    return ioctl(fd_, FIONREAD, &pending) == 0 ? pending : -1;
  }
  // Waits until exactly `bytes` are pending; false when more or fewer are after `timeout`.
  bool WaitForPending(int bytes, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Pending() != bytes) {
      if (Pending() > bytes || std::chrono::steady_clock::now() > end) return false;
      usleep(1000);
    }
    return true;
  }
  // Whether the daemon has shut its end, read or not.
  bool HungUp() const {
    pollfd hangUp{fd_, POLLRDHUP, 0};
    return poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP)) != 0;
  }

 private:
  int fd_;
};

class PlenarHostileClientsTest : public DaemonTest {
 protected:
  // Lets other users reach the query socket: the directories on its way and the socket file are opened up.
  void OpenSocketToEveryone() {
    const std::string socket = root_.Resolve(kQuerySocket);
    for (std::string dir = socket.substr(0, socket.rfind('/')); dir.size() >= root_.Path().size();
         dir = dir.substr(0, dir.rfind('/'))) {
      chmod(dir.c_str(), 0755);
    }
    chmod(socket.c_str(), 0777);
  }
};

// The real attack on change notifications: each connection has exactly as many answers waiting unread as
// the daemon's side of the socket holds, while its worker waits for the next query. Every write to it
// would block.
TEST_F(PlenarHostileClientsTest, ClientsThatNeverReadHoldUpNeitherTheReloadNorOtherClients) {
  StartDaemon();
  const std::string path = root_.Resolve(kQuerySocket);
  // Answers of one size: the same question with the same request ID.
  const std::vector<uint8_t> query = CapabilityQueryProtocol::ConstructActionQueryMsg(kNaviSubscribes, 7);
  int answerSize = 0;
  int fits = 0;
  {
    // How many answers the daemon's side holds: it takes them one by one until one stays behind.
    RawConnection probe(path);
    ASSERT_TRUE(probe.Send(query));
    const auto end = std::chrono::steady_clock::now() + kLongWait;
    while (probe.Pending() <= 0 && std::chrono::steady_clock::now() < end) usleep(1000);
    answerSize = probe.Pending();
    ASSERT_GT(answerSize, 0);
    for (fits = 1; fits < 100000; ++fits) {
      ASSERT_TRUE(probe.Send(query));
      if (!probe.WaitForPending((fits + 1) * answerSize, std::chrono::milliseconds(500))) break;
    }
  }
  constexpr int kStalled = 100;
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(path));
    std::vector<uint8_t> queries;
    for (int q = 0; q < fits; ++q) queries.insert(queries.end(), query.begin(), query.end());
    ASSERT_TRUE(stalled.back()->Send(queries));
  }
  for (const auto& connection : stalled) {
    ASSERT_TRUE(connection->WaitForPending(fits * answerSize, kLongWait));
  }

  PutApp(Navi(), "2024-06-01T08:00:00");
  const auto start = std::chrono::steady_clock::now();
  auto admin = Connect();
  EXPECT_EQ(admin->Reload(), 1) << "no answer within the client's 30 s";
  const auto reloaded = std::chrono::steady_clock::now();
  auto fresh = Connect();
  EXPECT_TRUE(fresh->IsActionAllowed(kNaviSubscribes));
  const auto answered = std::chrono::steady_clock::now();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::printf("reload answered after %lld ms, then a new client's question after %lld ms\n",
              static_cast<long long>(duration_cast<milliseconds>(reloaded - start).count()),
              static_cast<long long>(duration_cast<milliseconds>(answered - reloaded).count()));

  // Each stalled client was cut off, once, without reading a byte.
  for (const auto& connection : stalled) {
    EXPECT_TRUE(connection->HungUp());
  }
  // The warnings are written by the daemon's log thread and may trail the disconnections seen above.
  EXPECT_TRUE(daemon_->WaitForLog("did not take the notification; disconnecting it", kStalled));
  EXPECT_EQ(daemon_->LogLines("did not take the notification; disconnecting it").size(),
            static_cast<std::size_t>(kStalled));
}

// Runs in a forked child as user `uid`: connects `attempts` times, one after another, each time asking one
// question, and reports through a pipe how many were answered; then holds the connections until the
// parent closes its end of the pipe.
class ConnectionsOfUser {
 public:
  ConnectionsOfUser(uid_t uid, const std::string& path, int attempts) {
    int report[2];
    int release[2];
    if (pipe(report) != 0 || pipe(release) != 0) return;
    const std::vector<uint8_t> query = CapabilityQueryProtocol::ConstructActionQueryMsg(kNaviSubscribes, 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own pipe ends: a copy of another child's release end would keep that child waiting.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1] && fd != release[0]) close(fd);
      }
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
      int answered = 0;
      for (int i = 0; i < attempts; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) continue;
        send(fd, query.data(), query.size(), MSG_NOSIGNAL);
        pollfd ready{fd, POLLIN, 0};
        uint8_t byte;
        // A refused connection reads the end of the stream; the fd stays open either way.
        if (poll(&ready, 1, 30000) > 0 && recv(fd, &byte, 1, 0) == 1) ++answered;
      }
      if (write(report[1], &answered, sizeof(answered)) != sizeof(answered)) _exit(11);
      char none;
      while (read(release[0], &none, 1) > 0) {
      }
      _exit(0);
    }
    close(report[1]);
    close(release[0]);
    release_ = release[1];
    if (read(report[0], &answered_, sizeof(answered_)) != sizeof(answered_)) answered_ = -1;
    close(report[0]);
  }
  ~ConnectionsOfUser() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ConnectionsOfUser(const ConnectionsOfUser&) = delete;
  ConnectionsOfUser& operator=(const ConnectionsOfUser&) = delete;

  int Answered() const { return answered_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int answered_ = -1;
};

TEST_F(PlenarHostileClientsTest, UsersAtTheirConnectionLimitLockOutNeitherRootNorOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients as other users";
  StartDaemon();
  OpenSocketToEveryone();
  const std::string path = root_.Resolve(kQuerySocket);
  // 512 in all, 64 per user, the last 32 for root and the daemon's user.
  std::vector<std::unique_ptr<ConnectionsOfUser>> users;
  users.push_back(std::make_unique<ConnectionsOfUser>(60000, path, 70));
  EXPECT_EQ(users.back()->Answered(), 64);
  EXPECT_TRUE(
      daemon_->WaitForLog("Refused a connection of user 60000: it has 64 open, the most one peer may have"));
  EXPECT_EQ(ConnectionsOfUser(60001, path, 1).Answered(), 1) << "another user is locked out";
  EXPECT_TRUE(Connect()->IsActionAllowed(kNaviSubscribes)) << "root is locked out";

  // Six more users at their limit: 448 open, 32 places left for other users.
  for (uid_t uid = 60002; uid < 60008; ++uid) {
    users.push_back(std::make_unique<ConnectionsOfUser>(uid, path, 64));
    EXPECT_EQ(users.back()->Answered(), 64) << "user " << uid;
  }
  EXPECT_EQ(ConnectionsOfUser(60008, path, 40).Answered(), 32) << "the reserve was not kept";
  std::vector<std::unique_ptr<QueryClient>> roots;
  for (int i = 0; i < 32; ++i) {
    roots.push_back(Connect());
    ASSERT_TRUE(roots.back()->IsActionAllowed(kNaviSubscribes)) << "root's connection " << i;
  }
  // Places come back when their users leave.
  users.clear();
  roots.clear();
  bool served = false;
  for (int attempt = 0; attempt < 600 && !served; ++attempt) {
    served = ConnectionsOfUser(60009, path, 1).Answered() == 1;
    if (!served) usleep(100000);
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace plenar_it
