// Small stand-ins for the query server and the manifest cache that keep the contracts the lifecycle
// manager relies on. The cache models the locking of the real one: a save holds the save mutex, the save
// thread calls the stored `done` while holding the callback mutex, and Resume takes that mutex.
#ifndef PLENAR_PROCESS_LIFECYCLE_MANAGER_TEST_LIFECYCLE_FAKES_H
#define PLENAR_PROCESS_LIFECYCLE_MANAGER_TEST_LIFECYCLE_FAKES_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ManifestCacheLifecycleIf.h"
#include "StopCapabilityQueryHandlerIf.h"

namespace plenar {

constexpr std::chrono::milliseconds kTimeout{10000};

// The calls both fakes received, in order.
class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& e : events_) count += e == event ? 1 : 0;
    return count;
  }
  // Waits until `event` has been added `times` times in all.
  bool WaitFor(const std::string& event, size_t times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] {
      size_t count = 0;
      for (const auto& e : events_) count += e == event ? 1 : 0;
      return count >= times;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mutex_
};

class FakeQueryHandler : public StopCapabilityQueryHandlerIf {
 public:
  explicit FakeQueryHandler(EventLog& log) : log_(log) {}
  void StopServer() override { log_.Add("StopServer"); }

 private:
  EventLog& log_;
};

class FakeManifestCache : public ManifestCacheLifecycleIf {
 public:
  explicit FakeManifestCache(EventLog& log) : log_(log) {}
  ~FakeManifestCache() override {
    if (saver_.joinable()) FinishSave();
  }

  void Stop() override { log_.Add("Stop"); }

  // Recorded with its answer once it has decided, so that a test that waits for it knows the decision.
  bool PrepareForShutdown(std::function<void()> done) override {
    const bool ready = Prepare(std::move(done));
    log_.Add(ready ? "PrepareForShutdown:ready" : "PrepareForShutdown:busy");
    return ready;
  }

  // Recorded on entry, before it waits for a `done` being called.
  void Resume() override {
    log_.Add("Resume");
    std::lock_guard<std::mutex> lock(callback_mutex_);
    done_ = nullptr;
  }

  // Starts a save that runs until FinishSave. With `holdDoneUntilResume`, the save thread, holding the
  // callback mutex at its end, waits for a Resume call before it calls `done`.
  void BeginSave(bool holdDoneUntilResume = false) {
    std::unique_lock<std::mutex> lock(save_state_mutex_);
    finish_ = false;
    started_ = false;
    holding_callback_ = false;
    hold_done_until_resume_ = holdDoneUntilResume;
    saver_ = std::thread([this] { Save(); });
    save_state_changed_.wait(lock, [this] { return started_; });
  }

  // Lets the running save end and waits for its thread.
  void FinishSave() {
    ReleaseSave();
    saver_.join();
  }

  // Lets the running save end without waiting for its thread. In the holding mode, returns once the save
  // thread holds the callback mutex.
  void ReleaseSave() {
    std::unique_lock<std::mutex> lock(save_state_mutex_);
    finish_ = true;
    save_state_changed_.notify_all();
    if (hold_done_until_resume_) save_state_changed_.wait(lock, [this] { return holding_callback_; });
  }

  void JoinSave() { saver_.join(); }

 private:
  bool Prepare(std::function<void()> done) {
    if (save_mutex_.try_lock()) {
      save_mutex_.unlock();
      return true;
    }
    if (!callback_mutex_.try_lock()) return true;
    done_ = std::move(done);
    callback_mutex_.unlock();
    return false;
  }

  void Save() {
    save_mutex_.lock();
    bool hold = false;
    {
      std::unique_lock<std::mutex> lock(save_state_mutex_);
      started_ = true;
      save_state_changed_.notify_all();
      save_state_changed_.wait(lock, [this] { return finish_; });
      hold = hold_done_until_resume_;
    }
    save_mutex_.unlock();
    std::lock_guard<std::mutex> callback_lock(callback_mutex_);
    if (hold) {
      const size_t resumes = log_.Count("Resume");
      {
        std::lock_guard<std::mutex> lock(save_state_mutex_);
        holding_callback_ = true;
        save_state_changed_.notify_all();
      }
      log_.WaitFor("Resume", resumes + 1);
    }
    if (done_) {
      log_.Add("done");
      done_();
      done_ = nullptr;
    }
  }

  EventLog& log_;
  std::mutex save_mutex_;      // held by the save thread while it saves
  std::mutex callback_mutex_;  // guards done_
  std::function<void()> done_;
  std::mutex save_state_mutex_;  // taken after save_mutex_ and callback_mutex_
  std::condition_variable save_state_changed_;
  bool started_ = false;                 // guarded by save_state_mutex_
  bool finish_ = false;                  // guarded by save_state_mutex_
  bool hold_done_until_resume_ = false;  // guarded by save_state_mutex_
  bool holding_callback_ = false;        // guarded by save_state_mutex_
  std::thread saver_;
};

}  // namespace plenar

#endif
