/*
 * Test helpers: a polling wait with a deadline, a one-shot gate built on a condition variable,
 * thread names read through pthread and /proc, a thread creator that throws on demand, and log
 * capture in a child process.
 */
#include "ThreadTestSupport.h"

#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <stdlib.h>

#include "ChildProcess.h"
#include "DOZLogging.h"

namespace thread_handler_test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Past the deadline the condition gets one last check, so a change that happens during the
    // final 1 ms sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Gate::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false only after 30 s pass without Open; once the gate is open, every later Wait
  // returns true at once.
  return opened_.wait_for(lock, kGenerousTimeout, [this] { return open_; });
}

bool Gate::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::string CurrentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  // Returning -1 makes any comparison with a real count, such as == 0, fail instead of passing.
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    // Skips "." and ".."; every other entry is one thread of this process.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string taskName;
    if (std::getline(comm, taskName) && taskName == name) ++count;
  }
  closedir(tasks);
  return count;
}

void FailingCreator::FailNext(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failuresLeft_ = count;
}

thread_handler::ThreadCreator FailingCreator::Creator() {
  // Every copy captures this and shares the counter and the list, so the FailingCreator must
  // outlive them all; failed attempts are recorded as well.
  return [this](std::function<void()> body) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      attempts_.push_back(std::chrono::steady_clock::now());
      if (failuresLeft_ > 0) {
        --failuresLeft_;
        throw std::system_error(EAGAIN, std::generic_category(), "injected");
      }
    }
    return std::thread(std::move(body));
  };
}

std::vector<std::chrono::steady_clock::time_point> FailingCreator::Attempts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}

std::string LogOf(const std::function<void()>& body) {
  // The logging setup and the body run only in the child, and the variable is cleared only there,
  // so the parent's environment and logging are left as they were.
  return test_support::RunInChild([&] {
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
           body();
         })
      .stderr_text;
}

// Example: ErrorRecord("x") gives " TEST error x\n", so the trailing newline keeps "remaining: 4"
// from matching a longer message.
std::string ErrorRecord(const std::string& message) { return " TEST error " + message + "\n"; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace thread_handler_test
