// Counts the workers that an object has handed to the thread handler and that may still use it, so that
// the object can wait for them before it is destroyed.
#ifndef THREAD_HANDLER_WORKER_TRACKER_H
#define THREAD_HANDLER_WORKER_TRACKER_H

#include <condition_variable>
#include <functional>
#include <memory>

#include "Mutex.h"

namespace thread_handler {

class WorkerTracker {
 public:
  // `work` wrapped so that it is counted from now until it has returned, or until the wrapper is destroyed
  // without having run (a thread handler that has stopped drops what it is given).
  std::function<void()> Track(std::function<void()> work) EXCLUDES(mutex_) {
    {
      thread_safety::MutexLock lock(mutex_);
      ++active_;
    }
    auto ticket = std::make_shared<Ticket>(this);
    return [ticket, work = std::move(work)] {
      work();
      ticket->Done();
    };
  }

  // Returns once no worker is counted.
  void WaitUntilIdle() EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    while (active_ != 0) {
      lock.Wait(idle_);
    }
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

  void Leave() EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    --active_;
    idle_.notify_all();
  }

  thread_safety::Mutex mutex_;
  std::condition_variable idle_;
  int active_ GUARDED_BY(mutex_) = 0;
};

}  // namespace thread_handler

#endif
