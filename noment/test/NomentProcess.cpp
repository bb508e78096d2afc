/*
 * Runs the real noment daemon as a child process under a private temporary root and gives tests
 * raw socket and program helpers around it. The constructor prepares the root, a notification
 * receiver standing for the service manager, and the log path; the Write methods then place
 * settings and collection files under that root before Start forks and executes the daemon.
 * WaitReady, the log waits and DescriptorCount observe the running child, and Terminate or
 * WaitExit reap it and reset the stored pid. ConnectRaw, SendRaw and ReceiveRaw speak to the
 * sockets with bare system calls, and RunProgram runs a command-line program with captured output.
 */
#include "NomentProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "MoseSigner.h"

namespace noment_test {
namespace {

const std::string kAliasKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/alias-collection.key.pem";
const std::string kSettings = "data/target/etc/adaptive/brimor/noment/noment.ini";
const std::string kSocketDir = "/var/run/adaptive/doz/vorsk-qelt/noment";

// Checks the condition before each sleep, so a condition already true returns at once; otherwise
// it polls every 5 ms and gives up once kTimeout (20 s) has passed.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Takes ownership of `fd`: reads until end of file or a read error, then closes it, so a failed
// read yields whatever text arrived before it.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

NomentProcess::NomentProcess() {
  // 0755 lets other users traverse the root, which tests running a client as another user need to
  // reach the socket files below it.
  chmod(root_.Path().c_str(), 0755);
  manager_ = std::make_unique<platform_test::NotifySocketReceiver>(root_.Path() + "/notify.sock");
  logPath_ = root_.Path() + "/noment.log";
}

NomentProcess::~NomentProcess() {
  // SIGKILL and a blocking waitpid make sure no daemon outlives the test and no zombie is left;
  // pid_ is -1 once Terminate or WaitExit has reaped the child.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void NomentProcess::WriteSignedCollection(const std::string& payload) {
  // The container is signed with the development alias key; tests needing a bad signature write
  // their own container through WriteCollectionFile.
  WriteCollectionFile(mose_signer::SignPayload(payload, kAliasKey, "", ""));
}

void NomentProcess::WriteCollectionFile(const std::string& content) {
  // The settings name the file as /etc/aliases.mose while it is written below the root; removing
  // root/etc/aliases.mose is how a test makes the named file absent.
  root_.WriteFile(kSettings, "signed-static-collection-file = /etc/aliases.mose\n");
  root_.WriteFile("etc/aliases.mose", content);
}

void NomentProcess::WriteHealthSettings(const std::string& text) {
  root_.WriteFile("etc/noment-phm.ini", text);
}

bool NomentProcess::Start() {
  const std::string program = std::string(BRIMOR_BIN_DIR) + "/noment";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // O_TRUNC empties the log at every start, so a second Start on the same object discards the
    // earlier run's log text.
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    // dup2 gives the copies no close-on-exec flag, so only standard output and error keep the log
    // open across execl.
    dup2(log, STDERR_FILENO);
    dup2(log, STDOUT_FILENO);
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    setenv("NOTIFY_SOCKET", manager_->Name().c_str(), 1);
    setenv("BRIMOR_LOG_LEVEL", "verbose", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // _exit ends a failed exec without running destructors or exit handlers in the child; the
    // parent still sees success and later finds status 127 through WaitExit.
    _exit(127);
  }
  return true;
}

bool NomentProcess::WaitReady() { return manager_->WaitFor("READY=1", kTimeout); }

void NomentProcess::OpenSocketsToEveryone() const {
  // Mode 0666 lets an unprivileged user connect; it assumes WaitReady has returned, since the
  // socket files exist only then.
  chmod(QuerySocket().c_str(), 0666);
  chmod(DynamicSocket().c_str(), 0666);
}

int NomentProcess::Terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return WaitExit();
}

int NomentProcess::WaitExit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Polls without blocking so the wait is bounded by kTimeout; status is filled only by the call
  // that actually reaps the child.
  const bool exited = WaitUntil([this, &status] { return waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // pid_ is cleared on both paths so the destructor and later calls never signal a pid that may
    // have been reused.
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NomentProcess::Log() const {
  // Reads the whole file on every call; a log not yet created gives an empty string.
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool NomentProcess::WaitForLog(const std::string& text) const {
  return WaitUntil([this, &text] { return Log().find(text) != std::string::npos; });
}

bool NomentProcess::WaitForLogCount(const std::string& text, std::size_t count) const {
  return WaitUntil([this, &text, count] {
    const std::string log = Log();
    std::size_t found = 0;
    // Resuming at at + 1 counts overlapping matches, so "aa" in "aaa" counts 2.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
    return found >= count;
  });
}

std::size_t NomentProcess::DescriptorCount() const {
  std::size_t count = 0;
  // With no child pid_ is -1 and the directory cannot be opened, which gives 0.
  DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    // Descriptor entries are numeric, so skipping names beginning with '.' removes only "." and
    // "..".
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

std::string NomentProcess::QuerySocket() const { return root_.Path() + kSocketDir + "/aliasquerysocket"; }

std::string NomentProcess::DynamicSocket() const {
  return root_.Path() + kSocketDir + "/aliasdynamicifsocket";
}

int ConnectRaw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Copying at most sizeof(sun_path) - 1 bytes into the zeroed address always leaves a terminating
  // NUL.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendRaw(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the daemon has closed into an error return
    // instead of a SIGPIPE that would end the test process; an empty vector sends nothing and
    // returns true.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<unsigned char> ReceiveRaw(int fd, std::size_t count) {
  std::vector<unsigned char> bytes;
  unsigned char buffer[512];
  while (bytes.size() < count) {
    pollfd waiting = {fd, POLLIN, 0};
    // Each poll waits up to kTimeout (20 000 ms); a time-out, an error or end of stream returns
    // the bytes gathered so far, so an empty result after one requested byte means the peer
    // closed.
    if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())) <= 0) break;
    // The read size is capped at the bytes still missing, so the result never holds more than
    // `count`.
    const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& root, int asUid) {
  int out[2];
  int err[2];
  ProgramResult result;
  // If a pipe cannot be created the default result with status -1 and empty output is returned.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    setenv("BRIMOR_ROOT", root.c_str(), 1);
    if (asUid >= 0) {
      const auto id = static_cast<unsigned int>(asUid);
      // Supplementary groups and the group id are dropped while still privileged, because after
      // setresuid to another user setresgid would no longer be allowed; 126 tells this failure
      // apart from 127 for a failed exec.
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write ends so the reads below see end of file once the child exits.
  close(out[1]);
  close(err[1]);
  // Standard error is small: read it after standard output has ended.
  result.out = ReadAll(out[0]);
  result.err = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace noment_test
