#include "SocketTestSupport.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "DOZLogging.h"

namespace socket_test {

void InitTestLogging() {
  unsetenv("BRIMOR_LOG_LEVEL");
  doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
}

LogCapture::LogCapture()
    : savedStderr_(dup(STDERR_FILENO)), memory_(memfd_create("log-capture", MFD_CLOEXEC)) {
  // A memory file has no atomic file position: without O_APPEND, records written by two threads at once
  // can land at the same offset and one of them is lost.
  fcntl(memory_, F_SETFL, O_APPEND);
  InitTestLogging();
  dup2(memory_, STDERR_FILENO);
}

LogCapture::~LogCapture() {
  // Outside a capture only warnings and errors reach the test output.
  doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kWarning);
  dup2(savedStderr_, STDERR_FILENO);
  close(savedStderr_);
  close(memory_);
}

std::string LogCapture::Text() const {
  struct stat status = {};
  fstat(memory_, &status);
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t n = pread(memory_, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

bool LogCapture::Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

std::size_t LogCapture::Count(const std::string& text) const {
  const std::string all = Text();
  std::size_t count = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

std::size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

pid_t FindThread(const std::string& name) {
  pid_t found = 0;
  WaitFor([&] {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string threadName;
      if (std::getline(comm, threadName) && threadName == name) {
        found = static_cast<pid_t>(std::stol(entry->d_name));
        break;
      }
    }
    closedir(dir);
    return found != 0;
  });
  return found;
}

bool WaitUntilBlockedIn(pid_t tid, const std::string& call) {
  std::set<long> numbers;
  if (call == "poll") {
#ifdef SYS_poll
    numbers.insert(SYS_poll);
#endif
    numbers.insert(SYS_ppoll);
  } else if (call == "accept") {
#ifdef SYS_accept
    numbers.insert(SYS_accept);
#endif
    numbers.insert(SYS_accept4);
  }
#if defined(__aarch64__)
  // Under qemu-user on an x86-64 machine the kernel sees the emulator's own calls, by x86-64 numbers
  // (poll 7, ppoll 271, accept 43, accept4 288). On an aarch64 kernel a thread of these tests is never
  // blocked in the calls those numbers stand for there.
  if (call == "poll") numbers.insert({7, 271});
  if (call == "accept") numbers.insert({43, 288});
#endif
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  return WaitFor([&] {
    std::ifstream in(path);
    long number = -1;
    return (in >> number) && numbers.count(number) != 0;
  });
}

}  // namespace socket_test
