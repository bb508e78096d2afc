// A daemon as the lifecycle adapter sees it: records every callback and lets a test wait for them.
#ifndef PROCESS_LIFECYCLE_ADAPTER_TEST_FAKE_DAEMON_H
#define PROCESS_LIFECYCLE_ADAPTER_TEST_FAKE_DAEMON_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "DOZLogging.h"
#include "ProcessLifecycleAdapterCallbackIf.h"
#include "ProcessLifecycleAdapterStateCallbackIf.h"

namespace process_lifecycle_adapter {

class FakeDaemon : public ProcessLifecycleAdapterCallbackIf, public ProcessLifecycleAdapterStateCallbackIf {
 public:
  using Request = std::pair<ProcessState, unsigned int>;

  // The first `healthyCalls` health queries answer 0, every later one 1.
  explicit FakeDaemon(int healthyCalls = 1 << 30) : healthy_calls_(healthyCalls) {}

  // Runs on the terminate callback, before it returns.
  void OnTerminate(std::function<void()> action) { on_terminate_ = std::move(action); }

  void ProcessLifecycleAdapterTerminate() override {
    doz_logging::DOZLogging::LogInfo("FakeDaemon: terminate callback");
    if (on_terminate_) on_terminate_();
    std::lock_guard<std::mutex> lock(mutex_);
    ++terminate_calls_;
    changed_.notify_all();
  }

  int ProcessLifecycleAdapterGetHealthStatus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++health_calls_;
    changed_.notify_all();
    return health_calls_ > healthy_calls_ ? 1 : 0;
  }

  void ProcessLifecycleAdapterEnterState(ProcessState state, unsigned int sequence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.emplace_back(state, sequence);
    changed_.notify_all();
  }

  // Waits up to `timeout` until `done` holds; `done` runs under the lock.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
  }

  int TerminateCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminate_calls_;
  }
  int HealthCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return health_calls_;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // For WaitUntil predicates, which run under the lock.
  int HealthCallsLocked() const { return health_calls_; }
  int TerminateCallsLocked() const { return terminate_calls_; }
  size_t RequestCountLocked() const { return requests_.size(); }

 private:
  const int healthy_calls_;
  std::function<void()> on_terminate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int terminate_calls_ = 0;        // guarded by mutex_
  int health_calls_ = 0;           // guarded by mutex_
  std::vector<Request> requests_;  // guarded by mutex_
};

}  // namespace process_lifecycle_adapter

#endif
