/*
 * Counts the collection processings that are running, under one mutex. Only the last one to finish
 * runs the save, and it also runs it for a change that an earlier processing left behind.
 */
#include "ProcessingCount.h"

namespace plenar {

void ProcessingCount::CountIn() {
  thread_safety::MutexLock lock(mutex_);
  ++running_;
}

void ProcessingCount::CountOut() {
  thread_safety::MutexLock lock(mutex_);
  --running_;
}

bool ProcessingCount::DecideAndCountOut(bool changed, const std::function<void()>& save) {
  thread_safety::MutexLock lock(mutex_);
  bool saved = false;
  // running_ still includes the caller, so 1 means no other processing is running. For example,
  // with two running and the first changed, the first sets saveDeferred_; the second then sees 1
  // and saves even with changed false.
  if (running_ == 1 && (changed || saveDeferred_)) {
    save();
    saveDeferred_ = false;
    saved = true;
  } else if (changed) {
    saveDeferred_ = true;
  }
  --running_;
  return saved;
}

}  // namespace plenar
