// Helpers of the thread handler tests: waiting for conditions with generous time-outs, one-shot gates,
// thread names, and log capture in a child process.
#ifndef THREAD_HANDLER_TEST_THREAD_TEST_SUPPORT_H
#define THREAD_HANDLER_TEST_THREAD_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ThreadCreation.h"

namespace thread_handler_test {

constexpr std::chrono::seconds kGenerousTimeout(30);

// Polls `condition` until it holds or the time-out has passed; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration timeout = kGenerousTimeout);

// A one-shot gate: Wait blocks until Open (or the time-out, returning false).
class Gate {
 public:
  void Open();
  bool Wait();
  bool IsOpen();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by mutex_
};

// A list filled from several threads.
template <typename T>
class SharedList {
 public:
  void Add(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<T> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  std::size_t Size() { return Get().size(); }

 private:
  std::mutex mutex_;
  std::vector<T> values_;  // guarded by mutex_
};

std::string CurrentThreadName();
// Number of threads of this process whose name is `name`.
int CountThreadsNamed(const std::string& name);

// Thread creation that fails on demand, shared by every copy of the creator it hands out.
class FailingCreator {
 public:
  // The next `count` attempts throw std::system_error(EAGAIN).
  void FailNext(int count);
  thread_handler::ThreadCreator Creator();
  std::vector<std::chrono::steady_clock::time_point> Attempts();

 private:
  std::mutex mutex_;
  int failuresLeft_ = 0;                                         // guarded by mutex_
  std::vector<std::chrono::steady_clock::time_point> attempts_;  // guarded by mutex_
};

// Runs `body` in a fresh child process with verbose logging; returns what it logged.
std::string LogOf(const std::function<void()>& body);
// " TEST error <message>\n": one whole error record.
std::string ErrorRecord(const std::string& message);
bool Contains(const std::string& text, const std::string& part);

}  // namespace thread_handler_test

#endif
