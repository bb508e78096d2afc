/*
 * Keeps workers in a table keyed by thread ID: StartThread adds and starts them, each worker
 * reports its ID through ThreadCompleted, and the cleaner thread joins and erases the reported
 * workers. Stop clears running_ and calls every stop function under the mutex, then wakes and
 * joins the cleaner, which returns only once the table is empty.
 */
#include "ThreadHandler.h"

#include <limits>
#include <pthread.h>
#include <sched.h>

#include "DOZLogging.h"

namespace thread_handler {
namespace {

using doz_logging::DOZLogging;

const doz_logging::DOZSubLogger kLogger("ThreadHandler");

}  // namespace

ThreadHandler::ThreadHandler() : ThreadHandler(DefaultThreadCreator()) {}

ThreadHandler::ThreadHandler(ThreadCreator creator) : creator_(std::move(creator)) {}

ThreadHandler::~ThreadHandler() {
  if (running_) {
    Stop();
  }
}

void ThreadHandler::StartThread(std::function<void()> run, std::function<void()> stop,
                                std::function<void()> update, int priority, const std::string& name) {
  // This unlocked early exit is only a shortcut; the same check is repeated under the mutex below.
  if (!running_) {
    return;
  }
  thread_safety::MutexLock lock(mutex_);
  // Stop may have run while this call waited for the mutex; a worker added now would never be asked to
  // stop, and Stop would wait for it forever.
  if (!running_) {
    return;
  }
  // The cleaner is started lazily under the mutex; if its creation throws, cleanerStarted_ stays
  // false and the next call tries again.
  if (!cleanerStarted_) {
    cleaner_ = CreateThreadWithRetries(
        creator_, [this] { CleanerThread(); }, kLogger,
        "Cannot create CleanerThread, retrying. Retries remaining: ", "CleanerThread creation failed");
    pthread_setname_np(cleaner_.native_handle(), "thCleaner");
    cleanerStarted_ = true;
  }
  const unsigned int threadId = GetNewThreadId();
  auto worker = std::make_shared<ThreadWorker>(threadId, std::move(run), std::move(stop), std::move(update),
                                               priority, name, *this, creator_);
  // The worker is registered before Start so that the cleaner finds its entry; ThreadCompleted
  // itself waits for the mutex this call holds.
  threads_.emplace(threadId, worker);
  try {
    worker->Start();
  } catch (...) {
    // Without a thread the worker would never complete, and Stop would wait for it forever.
    threads_.erase(threadId);
    idsInUse_.erase(threadId);
    throw;
  }
}

void ThreadHandler::StartThread(std::function<void()> run, const std::string& name) {
  StartThread(std::move(run), nullptr, nullptr, 0, name);
}

void ThreadHandler::StartThread(std::function<void()> run, int priority, const std::string& name) {
  StartThread(std::move(run), nullptr, nullptr, priority, name);
}

void ThreadHandler::StartThread(std::function<void()> run, std::function<void()> stop) {
  StartThread(std::move(run), std::move(stop), nullptr, 0, "");
}

void ThreadHandler::StartThread(std::function<void()> run, std::function<void()> stop,
                                std::function<void()> update, const std::string& name) {
  StartThread(std::move(run), std::move(stop), std::move(update), 0, name);
}

void ThreadHandler::Stop() {
  if (!running_) {
    return;
  }
  bool cleanerStarted = false;
  {
    thread_safety::MutexLock lock(mutex_);
    if (!running_) {
      return;  // another thread is already stopping
    }
    running_ = false;
    for (auto& entry : threads_) {
      entry.second->Stop();
    }
    cleanerStarted = cleanerStarted_;
  }
  // This wakes the cleaner from its wait so that it sees running_ false and switches to polling
  // until every worker has been cleaned.
  completion_.notify_one();
  if (cleanerStarted) {
    if (cleaner_.joinable()) {
      cleaner_.join();
    } else {
      DOZLogging::LogError(kLogger.SubLog("Cleaner thread not joinable"));
    }
  }
}

long ThreadHandler::ThreadCount() const {
  thread_safety::MutexLock lock(mutex_);
  return static_cast<long>(threads_.size());
}

void ThreadHandler::UpdateThreads() {
  thread_safety::MutexLock lock(mutex_);
  for (auto& entry : threads_) {
    entry.second->Update();
  }
}

void ThreadHandler::ThreadCompleted(unsigned int threadId) {
  thread_safety::MutexLock lock(mutex_);
  completedIds_.push(threadId);
  completionSignalled_ = true;
  // The mutex stays locked until this thread has ended, so the cleaner's join returns at once.
  lock.UnlockAtThreadExit(completion_);
}

void ThreadHandler::WaitForThreadCompletion() {
  thread_safety::MutexLock lock(mutex_);
  if (running_) {
    // The flag, not the queue, is the wake-up condition; it is cleared after waking, and
    // CleanCompletedThreads then drains every queued ID.
    while (!completionSignalled_ && running_) {
      lock.Wait(completion_);
    }
    completionSignalled_ = false;
  } else {
    // Stopping: poll until the table is empty.
    lock.Unlock();
    // After Stop there is no waiting; the cleaner yields and rechecks the count on each pass of
    // its loop.
    sched_yield();
  }
}

void ThreadHandler::CleanCompletedThreads() {
  thread_safety::MutexLock lock(mutex_);
  while (!completedIds_.empty()) {
    const unsigned int threadId = completedIds_.front();
    const auto found = threads_.find(threadId);
    if (found == threads_.end()) {
      DOZLogging::LogError(kLogger.SubEntry() << "threadId " << threadId << " not found from mThreads");
    } else if (found->second->Join()) {
      threads_.erase(found);
      idsInUse_.erase(threadId);
    } else {
      DOZLogging::LogError(kLogger.SubEntry()
                           << "ThreadWorker with threadId: " << threadId << " not joinable.");
    }
    completedIds_.pop();
  }
}

void ThreadHandler::CleanerThread() {
  for (;;) {
    // Because the cleaner leaves only when the table is empty, Stop's join of the cleaner returns
    // only after every worker has been joined.
    if (!running_ && ThreadCount() == 0) {
      return;
    }
    WaitForThreadCompletion();
    CleanCompletedThreads();
  }
}

unsigned int ThreadHandler::GetNewThreadId() {
  std::uint32_t threadId = lastThreadId_;
  do {
    // Wraps from the 32-bit maximum to 1, skipping 0 and any ID still in use: with lastThreadId_
    // 4294967295 and 1 in use, the next ID is 2.
    threadId = threadId == std::numeric_limits<std::uint32_t>::max() ? 1 : threadId + 1;
  } while (idsInUse_.count(threadId) != 0);
  lastThreadId_ = threadId;
  idsInUse_.insert(threadId);
  return threadId;
}

// idsInUse_ is left untouched, so GetNewThreadId still skips live IDs after the counter is moved.
void ThreadHandler::SetLastThreadId(unsigned int threadId) {
  thread_safety::MutexLock lock(mutex_);
  lastThreadId_ = threadId;
}

}  // namespace thread_handler
