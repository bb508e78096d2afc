/*
 * Runs the plenar daemon as a child of the test under a temporary root and watches it through its
 * log file. DaemonRoot points BRIMOR_ROOT at its directory for its lifetime and maps system paths
 * below it by prefixing them. PlenarProcess forks and execs the daemon with a prepared
 * environment, then polls the log every 20 ms for readiness or for expected text. The reaping
 * state is shared: HasExited and the destructor reap with waitpid, while Ended only peeks with
 * WNOWAIT so that WaitForExit can still read the exit status.
 */
#include "PlenarProcess.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Manifests.h"

namespace plenar_it {

const std::string kConfigFile = "/data/target/etc/adaptive/brimor/plenar/plenar.mose";
const std::string kManifestDir = "/data/manifests";
const std::string kRunDir = "/var/run/adaptive/doz/vorsk-qelt/plenar";
const std::string kQuerySocket = kRunDir + "/PlnrCapabilityQueryIf";
const std::string kNotificationSocket = kRunDir + "/manifestnotificationsocket";
const std::string kStorageDir = "/var/lib/adaptive/per/FileStoragePort";
const std::string kSecureStorageDir = "/var/lib/adaptive/tee-secstorage/area2";

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is checked once more after the deadline, so a condition that became true
    // during the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

DaemonRoot::DaemonRoot() {
  const char* previous = getenv("BRIMOR_ROOT");
  // The getenv pointer is copied before setenv can invalidate it. An unset previous value and an
  // empty one both lead to unsetenv in the destructor.
  if (previous != nullptr) previousRoot_ = previous;
  setenv("BRIMOR_ROOT", Path().c_str(), 1);
  // The collection directory exists from the start, so PutManifest can write into it without
  // creating parent directories.
  std::filesystem::create_directories(Resolve(kManifestDir));
}

DaemonRoot::~DaemonRoot() {
  if (previousRoot_.empty()) {
    unsetenv("BRIMOR_ROOT");
  } else {
    setenv("BRIMOR_ROOT", previousRoot_.c_str(), 1);
  }
}

void DaemonRoot::WriteConfig(const std::string& payload) const { WriteRawConfig(Sign(payload)); }

void DaemonRoot::WriteRawConfig(const std::string& text) const { WriteFile(kConfigFile, text); }

std::string DaemonRoot::PutManifest(const std::string& name, const std::string& content) const {
  const std::string path = Resolve(kManifestDir + "/" + name);
  // Written beside and renamed, so that a running daemon never reads half a file.
  std::ofstream(path + ".part", std::ios::binary | std::ios::trunc) << content;
  // A rename within one directory replaces the target atomically on POSIX, so a reader sees either
  // the old file or the new one.
  std::filesystem::rename(path + ".part", path);
  return path;
}

void DaemonRoot::RemoveManifest(const std::string& name) const {
  std::filesystem::remove(Resolve(kManifestDir + "/" + name));
}

std::string DaemonRoot::ReadFile(const std::string& systemPath) const {
  return ReadWhole(Resolve(systemPath));
}

void DaemonRoot::WriteFile(const std::string& systemPath, const std::string& content) const {
  const std::filesystem::path path(Resolve(systemPath));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool DaemonRoot::Exists(const std::string& systemPath) const {
  return std::filesystem::exists(Resolve(systemPath));
}

PlenarProcess::PlenarProcess(const DaemonRoot& root, const std::map<std::string, std::string>& environment) {
  static std::atomic<int> counter{0};
  // counter is shared by every PlenarProcess in the test binary, so restarts on the same root
  // write plenar-1.log, plenar-2.log and so on instead of overwriting one file.
  logPath_ = root.Path() + "/plenar-" + std::to_string(++counter) + ".log";
  const std::string program = std::string(BRIMOR_BIN_DIR) + "/plenar";

  // Everything the child needs is prepared before the fork: it only makes system calls afterwards.
  const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::map<std::string, std::string> variables;
  // The test's own environment is copied into a map so that later assignments replace variables by
  // name; an entry without '=' is dropped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // This is set before `environment` is applied, so a test can still replace it.
  variables["BRIMOR_ROOT"] = root.Path();
  // The tests watch the daemon's debug records (its readiness among them); a test that wants the daemon's
  // own default passes an empty BRIMOR_LOG_LEVEL.
  variables.emplace("BRIMOR_LOG_LEVEL", "debug");
  for (const auto& variable : environment) variables[variable.first] = variable.second;
  struct stat logStatus {};
  // When JOURNAL_STREAM is kLogStream, it becomes the log file's st_dev:st_ino; for example,
  // device 2049 and inode 131 give "2049:131". operator[] creates an empty entry when the variable
  // is absent, and the next step removes it.
  if (variables["JOURNAL_STREAM"] == kLogStream && fstat(log, &logStatus) == 0) {
    variables["JOURNAL_STREAM"] = std::to_string(static_cast<unsigned long long>(logStatus.st_dev)) + ":" +
                                  std::to_string(static_cast<unsigned long long>(logStatus.st_ino));
  }
  // An empty value, including one a test passes on purpose, means the variable is not given to the
  // daemon at all.
  if (variables["JOURNAL_STREAM"].empty()) variables.erase("JOURNAL_STREAM");
  std::vector<std::string> texts;
  for (const auto& variable : variables) texts.push_back(variable.first + "=" + variable.second);
  std::vector<char*> envp;
  // envp points into texts, which live until the constructor returns; the child uses them only
  // before execve replaces its memory.
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  // With O_CLOEXEC on both descriptors, dup2 clears the flag only on the copies at 0 to 2, so the
  // daemon inherits just stdin, stdout and stderr from them.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The parent-death signal kills the daemon if the test process dies. The getppid check covers
    // a parent that died between fork and prctl: the child has then been reparented and exits with
    // 127.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(devNull, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // execve returns only on failure, and the child then exits with 127 without running any parent
    // cleanup.
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  // The parent closes its copies of the descriptors; the child keeps its own.
  close(log);
  close(devNull);
  EXPECT_GT(pid_, 0) << "cannot start " << program;
}

PlenarProcess::~PlenarProcess() {
  // A blocking waitpid after SIGKILL makes sure no zombie is left behind when the object goes
  // away.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

std::string PlenarProcess::Log() const { return ReadWhole(logPath_); }

std::vector<std::string> PlenarProcess::LogLines(const std::string& text) const {
  std::vector<std::string> lines;
  std::istringstream log(Log());
  std::string line;
  while (std::getline(log, line)) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

bool PlenarProcess::WaitForLog(const std::string& text, std::size_t count,
                               std::chrono::seconds timeout) const {
  const auto occurrences = [&] {
    const std::string log = Log();
    std::size_t found = 0;
    // Searching resumes after each match, so matches do not overlap: "aa" is counted twice in
    // "aaaa", not three times.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
      ++found;
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (occurrences() >= count) return true;
    // Once the daemon has ended, what it wrote is all there will be.
    if (Ended() || std::chrono::steady_clock::now() > deadline) return occurrences() >= count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PlenarProcess::Ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so HasExited or the destructor still collects its status
  // later. si_pid stays zero while the child has not ended, hence the comparison.
  return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool PlenarProcess::WaitUntilReady() const {
  // The first processing of the local collection ends in one of these lines; the query socket is up by then.
  // A line rather than the administration status: the daemon writes its log on a thread of its own, in
  // order, so once this line is in the file every record of the start-up is too, and tests read them next.
  const char* const endings[] = {"ProcessManifestCollection completed",
                                 "Plenar: Path to local manifest collection is empty",
                                 "cannot be opened for reading."};
  // kLongWait is 60 seconds; false is returned if the daemon ends or this passes before any of the
  // lines appears.
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  for (;;) {
    const std::string log = Log();
    for (const char* ending : endings) {
      if (log.find(ending) != std::string::npos) return true;
    }
    if (Ended() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PlenarProcess::Signal(int signal) const {
  // The guard keeps kill away from a reaped pid, which the system may have reused, and from -1,
  // which kill treats as every process the caller may signal.
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

bool PlenarProcess::Freeze() const {
  Signal(SIGSTOP);
  return WaitUntil([this] {
    // Every thread is checked. The state letter follows the closing parenthesis of the command
    // name, which rfind locates because the name can itself contain ')'. 'T' means stopped, and a
    // short or unreadable line counts as not stopped yet.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');
      if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') return false;
    }
    return true;
  });
}

bool PlenarProcess::HasExited() {
  if (reaped_) return true;
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child still runs, so reaped_ changes only once it has
  // really ended.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

int PlenarProcess::WaitForExit(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!HasExited()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // For example, exit(3) gives 3; a daemon killed by SIGKILL gives -1, the same as a timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int PlenarProcess::Terminate() {
  // The wait uses WaitForExit's default timeout of kLongWait.
  Signal(SIGTERM);
  return WaitForExit();
}

}  // namespace plenar_it
