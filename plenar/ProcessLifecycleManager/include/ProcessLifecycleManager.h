// Connects the manifest daemon to the platform's lifecycle services: stops the query server and the
// manifest cache on termination, and answers state management's prepare-shutdown and normal-operation
// requests, confirming prepare-shutdown only once the manifest cache is ready for it.
#ifndef PLENAR_PROCESS_LIFECYCLE_MANAGER_PROCESS_LIFECYCLE_MANAGER_H
#define PLENAR_PROCESS_LIFECYCLE_MANAGER_PROCESS_LIFECYCLE_MANAGER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "ManifestCacheLifecycleIf.h"
#include "ProcessLifecycleAdapter.h"
#include "StopCapabilityQueryHandlerIf.h"

namespace plenar {

class ProcessLifecycleManager : public process_lifecycle_adapter::ProcessLifecycleAdapterCallbackIf,
                                public process_lifecycle_adapter::ProcessLifecycleAdapterStateCallbackIf {
 public:
  // Keeps both and creates the lifecycle adapter (which installs the SIGTERM and SIGHUP handling).
  // `queryHandler` must outlive this object. `reload` (may be empty) runs at each SIGHUP.
  ProcessLifecycleManager(StopCapabilityQueryHandlerIf& queryHandler,
                          std::shared_ptr<ManifestCacheLifecycleIf> cache, std::function<void()> reload = {});

  // Destroys the adapter first, waiting for a termination or state request in progress; a `done` of the
  // cache that comes later does nothing.
  ~ProcessLifecycleManager() override;

  ProcessLifecycleManager(const ProcessLifecycleManager&) = delete;
  ProcessLifecycleManager& operator=(const ProcessLifecycleManager&) = delete;

  // Registers "plenar" with the platform: reports running, starts the alive indications configured in
  // "/etc/plenar-phm.ini", registers with state management. Call once.
  void Initialize();

  // After SIGTERM, on the adapter's thread: stops the query server, then the manifest cache.
  void ProcessLifecycleAdapterTerminate() override;
  // Always 0 (healthy).
  int ProcessLifecycleAdapterGetHealthStatus() override;
  // After SIGHUP, on the adapter's thread: runs the reload function.
  void ProcessLifecycleAdapterHangUp() override;
  // A state request, on the platform's state-management thread. kPrepSD is confirmed when the manifest
  // cache is ready (at once, or from ReadyForShutdown); kOn resumes the cache, cancels a pending kPrepSD
  // and is confirmed at once. Any other state is logged and ignored.
  void ProcessLifecycleAdapterEnterState(process_lifecycle_adapter::ProcessState state,
                                         unsigned int sequence) override;

  // The manifest cache has finished the save that held up prepare-shutdown; confirms the pending request
  // with its newest sequence number. Any thread.
  void ReadyForShutdown();

 private:
  // What the cache's `done` function reaches: this manager while it lives, nothing afterwards.
  struct ReadyTarget {
    std::mutex mutex;
    ProcessLifecycleManager* manager;  // guarded by mutex
  };

  // Before the adapter, whose signal handling may call it as soon as the adapter exists.
  const std::function<void()> reload_;
  std::unique_ptr<process_lifecycle_adapter::ProcessLifecycleAdapter> adapter_;
  StopCapabilityQueryHandlerIf& query_handler_;
  std::shared_ptr<ManifestCacheLifecycleIf> cache_;
  int last_confirmed_state_ = 1;              // guarded by mutex_
  std::atomic<long> pending_prepare_sd_{-1};  // changed under mutex_; -1: none pending
  // Guards the state and the confirmations; never held while calling the cache, whose save thread calls
  // back into ReadyForShutdown while holding the cache's own lock.
  std::mutex mutex_;
  // Serialises state requests, so that the cache sees PrepareForShutdown and Resume in request order.
  // Taken before mutex_.
  std::mutex request_mutex_;
  std::shared_ptr<ReadyTarget> ready_target_;
};

}  // namespace plenar

#endif
