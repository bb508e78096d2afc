// One managed thread: runs a work function, then reports its thread ID to an observer from the same
// thread. Created and owned by ThreadHandler; not copyable.
#ifndef THREAD_HANDLER_THREAD_WORKER_H
#define THREAD_HANDLER_THREAD_WORKER_H

#include <functional>
#include <string>
#include <thread>

#include "ThreadCreation.h"
#include "ThreadStatusObserverIf.h"

namespace thread_handler {

class ThreadWorker {
 public:
  // `stop` and `update` may be empty. `priority` 0 and an empty `name` leave the thread's inherited
  // settings. `observer` must outlive the thread.
  ThreadWorker(unsigned int threadId, std::function<void()> run, std::function<void()> stop,
               std::function<void()> update, int priority, std::string name,
               ThreadStatusObserverIf& observer);
  // The same with the function that creates the thread (tests make it fail).
  ThreadWorker(unsigned int threadId, std::function<void()> run, std::function<void()> stop,
               std::function<void()> update, int priority, std::string name, ThreadStatusObserverIf& observer,
               ThreadCreator creator);
  // REQUIRES: the thread has been joined, or this is not the worker's own thread (it is joined here).
  virtual ~ThreadWorker();
  ThreadWorker(const ThreadWorker&) = delete;
  ThreadWorker& operator=(const ThreadWorker&) = delete;

  // Creates the thread (5 attempts, 200 ms apart; throws std::system_error after the last), then applies
  // the priority (same scheduling policy) and the name; failures of those two are ignored (Linux accepts
  // at most 15 characters for a name). Call once.
  void Start();
  // Calls the stop function, if there is one, on the calling thread.
  void Stop();
  // Calls the update function, if there is one, on the calling thread.
  void Update();
  // Joins the thread and returns true if it is joinable; otherwise returns false.
  bool Join();
  // The thread body: the work function, then observer.ThreadCompleted(threadId). A work function that
  // throws ends the process.
  void Execute();

 private:
  std::function<void()> run_;
  std::function<void()> stop_;
  std::function<void()> update_;
  ThreadStatusObserverIf& observer_;
  std::thread thread_;
  unsigned int threadId_;
  int priority_;
  std::string name_;
  ThreadCreator creator_;
};

}  // namespace thread_handler

#endif
