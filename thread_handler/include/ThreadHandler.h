// The one manager of worker threads of a daemon: starts named workers with optional stop and update
// functions, joins and forgets each worker as soon as its work function has returned (on its cleaner
// thread "thCleaner"), and on Stop asks every worker to stop and waits until all have ended.
// Shared by std::shared_ptr between the components that start threads; not copyable.
#ifndef THREAD_HANDLER_THREAD_HANDLER_H
#define THREAD_HANDLER_THREAD_HANDLER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <thread>

#include "Mutex.h"
#include "ThreadCreation.h"
#include "ThreadStatusObserverIf.h"
#include "ThreadWorker.h"

namespace thread_handler {

class ThreadHandler : public ThreadStatusObserverIf {
 public:
  ThreadHandler();
  // Stops first if Stop has not been called.
  ~ThreadHandler() override;
  ThreadHandler(const ThreadHandler&) = delete;
  ThreadHandler& operator=(const ThreadHandler&) = delete;

  // Starts `run` on a new worker thread with the next free thread ID; `stop` and `update` may be empty,
  // `priority` 0 and an empty `name` leave the inherited settings. The first call also starts the
  // cleaner thread. After Stop nothing is started and nothing is logged.
  // Throws std::system_error when a thread cannot be created after 5 attempts 200 ms apart; the worker is
  // then forgotten. Safe from any thread, but not from a stop or update function.
  void StartThread(std::function<void()> run, std::function<void()> stop, std::function<void()> update,
                   int priority, const std::string& name) EXCLUDES(mutex_);
  void StartThread(std::function<void()> run, const std::string& name);
  void StartThread(std::function<void()> run, int priority, const std::string& name);
  void StartThread(std::function<void()> run, std::function<void()> stop);
  void StartThread(std::function<void()> run, std::function<void()> stop, std::function<void()> update,
                   const std::string& name);

  // Calls every worker's stop function (ascending thread ID, mutex held) and returns once every work
  // function has returned and every worker thread and the cleaner have been joined. Only the first call
  // does anything. REQUIRES: not called from a worker thread (it would wait for itself).
  void Stop() EXCLUDES(mutex_);

  // Number of workers started and not yet cleaned up.
  long ThreadCount() const EXCLUDES(mutex_);

  // Calls every worker's update function in ascending thread ID order, with the mutex held.
  void UpdateThreads() EXCLUDES(mutex_);

  // Worker callback on the finishing thread: queues the ID for the cleaner, which is woken only after
  // the calling thread has fully ended (std::notify_all_at_thread_exit).
  void ThreadCompleted(unsigned int threadId) override EXCLUDES(mutex_);

 protected:
  // Test seams: a handler whose threads come from `creator`, and a way to move the ID counter.
  explicit ThreadHandler(ThreadCreator creator);
  void SetLastThreadId(unsigned int threadId) EXCLUDES(mutex_);

 private:
  void WaitForThreadCompletion() EXCLUDES(mutex_);
  void CleanCompletedThreads() EXCLUDES(mutex_);
  void CleanerThread() EXCLUDES(mutex_);
  unsigned int GetNewThreadId() REQUIRES(mutex_);

  std::map<unsigned int, std::shared_ptr<ThreadWorker>> threads_ GUARDED_BY(mutex_);
  std::atomic<bool> running_{true};
  std::atomic<bool> completionSignalled_{false};
  std::condition_variable completion_;  // the cleaner waits here for completions or Stop
  std::queue<unsigned int> completedIds_ GUARDED_BY(mutex_);
  std::thread cleaner_;  // created under mutex_, joined by Stop without it
  std::uint32_t lastThreadId_ GUARDED_BY(mutex_) = 0;
  std::set<unsigned int> idsInUse_ GUARDED_BY(mutex_);
  mutable thread_safety::Mutex mutex_;
  bool cleanerStarted_ GUARDED_BY(mutex_) = false;
  const ThreadCreator creator_;
};

}  // namespace thread_handler

#endif
