// Must compile under -Wthread-safety -Werror: every way the tree uses the locks, done right.
#include <chrono>
#include <condition_variable>
#include <thread>

#include "Mutex.h"

class Queue {
 public:
  void Put(int value) EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    value_ = value;
    ready_ = true;
    changed_.notify_all();
  }
  int Take() EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    while (!ready_) {
      lock.WaitFor(changed_, std::chrono::milliseconds(1));
    }
    ready_ = false;
    return TakenLocked();
  }
  // On a thread that ends right after: the taker wakes only once that thread is gone.
  void PutAndEnd(int value) EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    value_ = value;
    ready_ = true;
    lock.UnlockAtThreadExit(changed_);
  }
  bool TryPeek(int& value) EXCLUDES(mutex_) {
    if (!mutex_.TryLock()) return false;
    thread_safety::MutexLock lock(mutex_, std::adopt_lock);
    value = value_;
    return true;
  }
  int Snapshot() EXCLUDES(shared_) {
    thread_safety::ReaderLock lock(shared_);
    return snapshot_;
  }
  void SetSnapshot(int value) EXCLUDES(shared_) {
    thread_safety::WriterLock lock(shared_);
    snapshot_ = value;
  }

 private:
  int TakenLocked() REQUIRES(mutex_) { return value_; }

  thread_safety::Mutex mutex_;
  std::condition_variable changed_;
  int value_ GUARDED_BY(mutex_) = 0;
  bool ready_ GUARDED_BY(mutex_) = false;
  thread_safety::SharedMutex shared_;
  int snapshot_ GUARDED_BY(shared_) = 0;
};

int main() {
  Queue queue;
  queue.Put(1);
  int peeked = 0;
  queue.SetSnapshot(queue.Take());
  std::thread([&queue] { queue.PutAndEnd(1); }).join();
  queue.Take();
  return queue.TryPeek(peeked) && queue.Snapshot() == 1 ? 0 : 1;
}
