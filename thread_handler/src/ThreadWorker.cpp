/*
 * Runs one piece of work on a thread of its own. Start creates the thread through creator_ and
 * then sets priority and name on its native handle. The new thread runs run_ and then reports
 * threadId_ to observer_. Stop and Update only call the optional stop_ and update_ on the caller's
 * thread, and Join waits for the thread to end.
 */
#include "ThreadWorker.h"

#include <pthread.h>
#include <sched.h>

namespace thread_handler {
namespace {

const doz_logging::DOZSubLogger kLogger("ThreadWorker");

}  // namespace

ThreadWorker::ThreadWorker(unsigned int threadId, std::function<void()> run, std::function<void()> stop,
                           std::function<void()> update, int priority, std::string name,
                           ThreadStatusObserverIf& observer)
    : ThreadWorker(threadId, std::move(run), std::move(stop), std::move(update), priority, std::move(name),
                   observer, DefaultThreadCreator()) {}

ThreadWorker::ThreadWorker(unsigned int threadId, std::function<void()> run, std::function<void()> stop,
                           std::function<void()> update, int priority, std::string name,
                           ThreadStatusObserverIf& observer, ThreadCreator creator)
    : run_(std::move(run)),
      stop_(std::move(stop)),
      update_(std::move(update)),
      observer_(observer),
      threadId_(threadId),
      priority_(priority),
      name_(std::move(name)),
      creator_(std::move(creator)) {}

ThreadWorker::~ThreadWorker() {
  // Destroying a joinable std::thread would end the process.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void ThreadWorker::Start() {
  // The lambda captures this, so the worker must outlive its thread; the destructor joins the
  // thread for that reason.
  thread_ = CreateThreadWithRetries(
      creator_, [this] { Execute(); }, kLogger,
      "Cannot create new thread, retrying. Retries remaining: ", "Thread creation failed");
  const pthread_t handle = thread_.native_handle();
  // A priority of 0 keeps the inherited one. The policy read back is reused unchanged, and if
  // pthread_setschedparam fails because that policy refuses the priority, the failure is ignored.
  if (priority_ != 0) {
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(handle, &policy, &parameters) == 0) {
      parameters.sched_priority = priority_;
      pthread_setschedparam(handle, policy, &parameters);
    }
  }
  // The name is set only once the thread is already running, so the work may briefly see the
  // inherited name; the result of pthread_setname_np is ignored.
  if (!name_.empty()) {
    pthread_setname_np(handle, name_.c_str());
  }
}

void ThreadWorker::Stop() {
  if (stop_) stop_();
}

void ThreadWorker::Update() {
  if (update_) update_();
}

bool ThreadWorker::Join() {
  if (!thread_.joinable()) {
    return false;
  }
  thread_.join();
  return true;
}

void ThreadWorker::Execute() {
  // An empty work function finishes at once instead of throwing std::bad_function_call on the thread.
  if (run_) run_();
  observer_.ThreadCompleted(threadId_);
}

}  // namespace thread_handler
