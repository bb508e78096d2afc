// One collection processing counted in a ProcessingCount for as long as the scope lives: counted in on
// construction, out on destruction or at Finish, whichever comes first. An early return (a processing cut
// short by Stop) therefore never leaves a count behind that would keep every later save from starting.
//
// Threads and locks: used by the one processing thread that made it; the count's mutex is taken inside.
#ifndef PLENAR_MANIFEST_CACHE_PROCESSING_SCOPE_H
#define PLENAR_MANIFEST_CACHE_PROCESSING_SCOPE_H

#include <functional>

#include "ProcessingCount.h"

namespace plenar {

class ProcessingScope {
 public:
  explicit ProcessingScope(ProcessingCount& count);
  ~ProcessingScope();
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

  // Counts this processing out together with its save decision: the last processing running calls `save`
  // (with the count's mutex held) after a change of its own (`changed`) or one that an earlier processing
  // left to it; a change made while others still run is left to the last one. Returns whether `save` was
  // called. Only the first call counts; later ones return false.
  bool Finish(bool changed, const std::function<void()>& save);

 private:
  ProcessingCount& count_;
  bool counted_ = true;
};

}  // namespace plenar

#endif
