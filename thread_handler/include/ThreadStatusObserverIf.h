// Receives the completion report of a managed worker thread.
#ifndef THREAD_HANDLER_THREAD_STATUS_OBSERVER_IF_H
#define THREAD_HANDLER_THREAD_STATUS_OBSERVER_IF_H

namespace thread_handler {

class ThreadStatusObserverIf {
 public:
  virtual ~ThreadStatusObserverIf() = default;

  // Called on the worker's own thread as its last action, after its work function has returned.
  virtual void ThreadCompleted(unsigned int threadId) = 0;
};

}  // namespace thread_handler

#endif
