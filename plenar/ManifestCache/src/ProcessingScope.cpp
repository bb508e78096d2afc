/*
 * Ties one processing's place in a ProcessingCount to a scope. It is counted in on construction
 * and counted out exactly once, through Finish or else the destructor.
 */
#include "ProcessingScope.h"

namespace plenar {

ProcessingScope::ProcessingScope(ProcessingCount& count) : count_(count) { count_.CountIn(); }

ProcessingScope::~ProcessingScope() {
  if (counted_) count_.CountOut();
}

bool ProcessingScope::Finish(bool changed, const std::function<void()>& save) {
  if (!counted_) return false;
  // Cleared before the call, so the destructor never counts out a second time after Finish has
  // counted out.
  counted_ = false;
  return count_.DecideAndCountOut(changed, save);
}

}  // namespace plenar
