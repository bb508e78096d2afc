// The collection processings that run at the moment, and whether one of them left the save of its change
// to the last one: only the last processing to finish starts the save, so that overlapping processings
// cost one save of their combined result. Processings are counted in and out by ProcessingScope only.
//
// Threads and locks: any thread. One mutex guards the count and the flag; it is held from a processing's
// save decision to its counting out, so that of two processings finishing together exactly one sees
// itself as the last, and while that one starts the save.
#ifndef PLENAR_MANIFEST_CACHE_PROCESSING_COUNT_H
#define PLENAR_MANIFEST_CACHE_PROCESSING_COUNT_H

#include <functional>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace plenar {

class ProcessingCount {
 public:
  ProcessingCount() = default;
  ProcessingCount(const ProcessingCount&) = delete;
  ProcessingCount& operator=(const ProcessingCount&) = delete;

 private:
  friend class ProcessingScope;

  void CountIn() EXCLUDES(mutex_);
  void CountOut() EXCLUDES(mutex_);
  // Counts out after the save decision, both in one step: see ProcessingScope::Finish.
  bool DecideAndCountOut(bool changed, const std::function<void()>& save) EXCLUDES(mutex_);

  thread_safety::Mutex mutex_;
  int running_ GUARDED_BY(mutex_) = 0;
  bool saveDeferred_ GUARDED_BY(mutex_) = false;
};

}  // namespace plenar

#endif
