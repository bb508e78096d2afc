// The manifest cache's part in the daemon's lifecycle: the prepare-for-shutdown and resume protocol that
// keeps a database save from being cut off, and the final stop. The manifest cache interface extends it.
#ifndef PLENAR_PROCESS_LIFECYCLE_MANAGER_MANIFEST_CACHE_LIFECYCLE_IF_H
#define PLENAR_PROCESS_LIFECYCLE_MANAGER_MANIFEST_CACHE_LIFECYCLE_IF_H

#include <functional>

namespace plenar {

class ManifestCacheLifecycleIf {
 public:
  virtual ~ManifestCacheLifecycleIf() = default;

  // Ends processing and saving for good; a save already running completes.
  virtual void Stop() = 0;

  // Disables saving. Returns true when no save runs (shutdown may proceed at once; `done` is never
  // called). Returns false when a save runs: `done` is then called once, on the save thread, when that
  // save has finished, unless Resume comes first. Never calls `done` before returning.
  virtual bool PrepareForShutdown(std::function<void()> done) = 0;

  // Undoes PrepareForShutdown: drops a `done` not yet called (waiting for one being called to return) and
  // enables saving again.
  virtual void Resume() = 0;
};

}  // namespace plenar

#endif
