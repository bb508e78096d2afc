// Counts the workers that a provisioning server or client has handed to the thread handler and that may
// still use it, so that the object can wait for them before it is destroyed.
#ifndef PLENAR_PROVISIONING_WORKER_TRACKER_H
#define PLENAR_PROVISIONING_WORKER_TRACKER_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace plenar {

class WorkerTracker {
 public:
  // `work` wrapped so that it is counted from now until it has returned, or until the wrapper is destroyed
  // without having run (a thread handler that has stopped drops what it is given).
  std::function<void()> Track(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++active_;
    }
    auto ticket = std::make_shared<Ticket>(this);
    return [ticket, work = std::move(work)] {
      work();
      ticket->Done();
    };
  }

  // Returns once no worker is counted.
  void WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  class Ticket {
   public:
    explicit Ticket(WorkerTracker* tracker) : tracker_(tracker) {}
    ~Ticket() { Done(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Counts out once; after that the tracker is not touched again.
    void Done() {
      if (tracker_ != nullptr) {
        tracker_->Leave();
        tracker_ = nullptr;
      }
    }

   private:
    WorkerTracker* tracker_;  // only the thread that runs or drops the work touches it
  };

  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace plenar

#endif
