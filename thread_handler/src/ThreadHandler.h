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
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>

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
                   int priority, const std::string& name);
  void StartThread(std::function<void()> run, const std::string& name);
  void StartThread(std::function<void()> run, int priority, const std::string& name);
  void StartThread(std::function<void()> run, std::function<void()> stop);
  void StartThread(std::function<void()> run, std::function<void()> stop, std::function<void()> update,
                   const std::string& name);

  // Calls every worker's stop function (ascending thread ID, mutex held) and returns once every work
  // function has returned and every worker thread and the cleaner have been joined. Only the first call
  // does anything. REQUIRES: not called from a worker thread (it would wait for itself).
  void Stop();

  // Number of workers started and not yet cleaned up.
  long ThreadCount() const;

  // Calls every worker's update function in ascending thread ID order, with the mutex held.
  void UpdateThreads();

  // Worker callback on the finishing thread: queues the ID for the cleaner, which is woken only after
  // the calling thread has fully ended (std::notify_all_at_thread_exit).
  void ThreadCompleted(unsigned int threadId) override;

 protected:
  // Test seams: a handler whose threads come from `creator`, and a way to move the ID counter.
  explicit ThreadHandler(ThreadCreator creator);
  void SetLastThreadId(unsigned int threadId);

 private:
  void WaitForThreadCompletion();
  void CleanCompletedThreads();
  void CleanerThread();
  // REQUIRES: mutex_ held.
  unsigned int GetNewThreadId();

  std::map<unsigned int, std::shared_ptr<ThreadWorker>> threads_;  // guarded by mutex_
  std::atomic<bool> running_{true};
  std::atomic<bool> completionSignalled_{false};
  std::condition_variable completion_;     // the cleaner waits here for completions or Stop
  std::queue<unsigned int> completedIds_;  // guarded by mutex_
  std::thread cleaner_;                    // created under mutex_
  std::uint32_t lastThreadId_ = 0;         // guarded by mutex_
  std::set<unsigned int> idsInUse_;        // guarded by mutex_
  mutable std::mutex mutex_;
  bool cleanerStarted_ = false;  // guarded by mutex_
  const ThreadCreator creator_;
};

}  // namespace thread_handler

#endif
