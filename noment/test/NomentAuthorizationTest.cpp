// Authorisation by the kernel's credentials of real peer processes: children forked before the daemon
// starts, so that the static collection can name their process IDs, some of which then drop their user
// or group ID before they connect.
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "NomentProcess.h"
#include "WireBytes.h"

namespace {

using noment_test::AddRequest;
using noment_test::Bytes;
using noment_test::ConnectRaw;
using noment_test::DeleteRequest;
using noment_test::NomentProcess;
using noment_test::QueryAnswer;
using noment_test::QueryRequest;
using noment_test::ReceiveRaw;
using noment_test::SendRaw;

constexpr unsigned int kNobody = 65534;

// A child process that waits for the go signal, optionally drops its group and user, sends one request on
// the dynamic socket and reports what came back: the answer bytes and whether the daemon then closed.
class Peer {
 public:
  // A refused peer also reports whether the daemon closed the connection right after its answer.
  Peer(bool dropGid, bool dropUid, bool expectClose)
      : dropGid_(dropGid), dropUid_(dropUid), expectClose_(expectClose) {}
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  pid_t Fork(const std::string& socketPath, const Bytes& request) {
    if (pipe2(go_, O_CLOEXEC) != 0 || pipe2(result_, O_CLOEXEC) != 0) return -1;
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      close(result_[0]);
      char signal = 0;
      if (read(go_[0], &signal, 1) != 1) _exit(3);
      if (dropGid_ && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0)) _exit(4);
      if (dropUid_ && setresuid(kNobody, kNobody, kNobody) != 0) _exit(5);
      const int fd = ConnectRaw(socketPath);
      if (fd < 0) _exit(6);
      if (!SendRaw(fd, request)) _exit(7);
      Bytes report = ReceiveRaw(fd, 2);
      unsigned char closed = 0;
      // The daemon closes without reading the rest of the request: the kernel reports that as a reset.
      if (expectClose_) {
        const ssize_t n = read(fd, &closed, 1);
        closed = (n == 0 || (n < 0 && errno == ECONNRESET)) ? 1 : 0;
      }
      report.push_back(closed);
      if (write(result_[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(8);
      _exit(0);
    }
    close(go_[0]);
    close(result_[1]);
    return pid_;
  }

  // Lets the child act and returns its report: answer bytes, then 1 if the daemon closed, else 0.
  Bytes Run() {
    const char signal = 'g';
    EXPECT_EQ(write(go_[1], &signal, 1), 1);
    close(go_[1]);
    Bytes report(3);
    // Other children hold copies of this pipe: a child that died would never end the read.
    pollfd waiting = {result_[0], POLLIN, 0};
    const bool ready =
        poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(noment_test::kTimeout).count())) > 0;
    const ssize_t n = ready ? read(result_[0], report.data(), report.size()) : -1;
    close(result_[0]);
    report.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!ready) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return report;
  }

 private:
  bool dropGid_;
  bool dropUid_;
  bool expectClose_;
  int go_[2] = {-1, -1};
  int result_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(NomentAuthorization, OnlyAPeerWhoseCredentialsMatchAnAuthorisedLineChangesTheList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run peers as other users";
  NomentProcess noment;
  Peer authorised(false, false, false);
  Peer otherUser(true, true, true);
  Peer otherGroup(true, false, true);
  const pid_t authorisedPid =
      authorised.Fork(noment.DynamicSocket(), AddRequest("registered.domain", 10, 20, 30));
  const pid_t otherUserPid =
      otherUser.Fork(noment.DynamicSocket(), AddRequest("intruder.domain", 10, 20, 30));
  const pid_t otherGroupPid = otherGroup.Fork(noment.DynamicSocket(), DeleteRequest(10, 20, 30));
  ASSERT_GT(authorisedPid, 0);
  ASSERT_GT(otherUserPid, 0);
  ASSERT_GT(otherGroupPid, 0);
  // Each child is named with user and group 0; two of them will no longer be root when they connect.
  noment.WriteSignedCollection("=fallback.domain\n*(" + std::to_string(authorisedPid) + ",0,0)\n*(" +
                               std::to_string(otherUserPid) + ",0,0)\n*(" + std::to_string(otherGroupPid) +
                               ",0,0)\n");
  ASSERT_TRUE(noment.Start());
  ASSERT_TRUE(noment.WaitReady()) << noment.Log();
  noment.OpenSocketsToEveryone();
  const int query = ConnectRaw(noment.QuerySocket());
  ASSERT_GE(query, 0);

  EXPECT_EQ(otherUser.Run(), Bytes({2, 3, 1})) << "refused, then disconnected";
  ASSERT_TRUE(SendRaw(query, QueryRequest(1, 10, 20, 30)));
  EXPECT_EQ(ReceiveRaw(query, 21), QueryAnswer(1, "fallback.domain")) << "the list is unchanged";

  EXPECT_EQ(authorised.Run(), Bytes({2, 0, 0}));
  ASSERT_TRUE(SendRaw(query, QueryRequest(2, 10, 20, 30)));
  EXPECT_EQ(ReceiveRaw(query, 23), QueryAnswer(2, "registered.domain"));

  EXPECT_EQ(otherGroup.Run(), Bytes({4, 3, 1})) << "refused, then disconnected";
  ASSERT_TRUE(SendRaw(query, QueryRequest(3, 10, 20, 30)));
  EXPECT_EQ(ReceiveRaw(query, 23), QueryAnswer(3, "registered.domain")) << "the delete was not carried out";
  close(query);

  const std::string log = noment.Log();
  const auto line = [](pid_t pid, unsigned int uid, unsigned int gid, int allowed) {
    return "socket pid,uid,gid=" + std::to_string(pid) + "," + std::to_string(uid) + "," +
           std::to_string(gid) + ", allowed=" + std::to_string(allowed);
  };
  EXPECT_NE(log.find(line(authorisedPid, 0, 0, 1)), std::string::npos) << log;
  EXPECT_NE(log.find(line(otherUserPid, kNobody, kNobody, 0)), std::string::npos);
  EXPECT_NE(log.find(line(otherGroupPid, 0, kNobody, 0)), std::string::npos);
  EXPECT_EQ(noment.Terminate(), 0);
}

}  // namespace
