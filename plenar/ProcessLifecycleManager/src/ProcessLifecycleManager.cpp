/*
 * Passes the lifecycle adapter's callbacks on to the query server and the manifest cache, and
 * sends confirmations back through the adapter. A kPrepSD request stores its sequence in
 * pending_prepare_sd_ before the cache is asked. It is confirmed at once when the cache answers
 * ready, or later by ReadyForShutdown through the cache's `done`. That `done` reaches the manager
 * only through the shared ReadyTarget, which the destructor clears. request_mutex_ orders whole
 * requests, and mutex_ is released around every cache call.
 */
#include "ProcessLifecycleManager.h"

#include "DOZLogging.h"

namespace plenar {
namespace {

using doz_logging::DOZLogging;
using process_lifecycle_adapter::ProcessState;

const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("ProcessLifecycleManager");
  return logger;
}

}  // namespace

ProcessLifecycleManager::ProcessLifecycleManager(StopCapabilityQueryHandlerIf& queryHandler,
                                                 std::shared_ptr<ManifestCacheLifecycleIf> cache,
                                                 std::function<void()> reload)
    : reload_(std::move(reload)),
      adapter_(std::make_unique<process_lifecycle_adapter::ProcessLifecycleAdapter>(this)),
      query_handler_(queryHandler),
      cache_(std::move(cache)),
      ready_target_(std::make_shared<ReadyTarget>()) {
  // The `done` functions capture ready_target_ and not `this`, so clearing this one pointer is
  // enough to cut off late callbacks.
  ready_target_->manager = this;
}

ProcessLifecycleManager::~ProcessLifecycleManager() {
  {
    // Cleared first and under the target's mutex: a `done` already inside ReadyForShutdown
    // finishes before this goes on, and any later one sees null.
    std::lock_guard<std::mutex> lock(ready_target_->mutex);
    ready_target_->manager = nullptr;
  }
  // Before the members it calls back into go away.
  adapter_.reset();
  cache_.reset();
}

void ProcessLifecycleManager::ProcessLifecycleAdapterHangUp() {
  if (reload_) reload_();
}

void ProcessLifecycleManager::Initialize() { adapter_->NotifyInit("plenar", this); }

void ProcessLifecycleManager::ProcessLifecycleAdapterTerminate() {
  DOZLogging::LogVerbose(Logger().SubLog("ProcessLifecycleManager::ProcessLifecycleAdapterTerminate"));
  query_handler_.StopServer();
  cache_->Stop();
}

int ProcessLifecycleManager::ProcessLifecycleAdapterGetHealthStatus() { return 0; }

void ProcessLifecycleManager::ProcessLifecycleAdapterEnterState(ProcessState state, unsigned int sequence) {
  const int number = static_cast<int>(state);
  DOZLogging::LogInfo(Logger().SubEntry() << "ProcessLifecycleManager state request: " << number);
  // Held across the cache calls too, so a kOn cannot run Resume between a kPrepSD's pending mark
  // and its PrepareForShutdown.
  std::lock_guard<std::mutex> request_lock(request_mutex_);

  if (state == ProcessState::kPrepSD) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_prepare_sd_ != -1) {
        // The cache is busy already; the confirmation will carry the newest number.
        pending_prepare_sd_ = sequence;
        return;
      }
      // Pending before the cache is asked: its save may end, and call back, right after it answers.
      pending_prepare_sd_ = sequence;
    }
    std::shared_ptr<ReadyTarget> target = ready_target_;
    // The lambda holds the ReadyTarget by shared copy, so the cache may still call it after the
    // manager is gone.
    const bool ready = cache_->PrepareForShutdown([target] {
      std::lock_guard<std::mutex> lock(target->mutex);
      if (target->manager != nullptr) target->manager->ReadyForShutdown();
    });
    // Example: sequence 5 with no save running. Pending becomes 5, the cache answers true, pending
    // is still 5, so kPrepSD 5 is confirmed and pending goes back to -1.
    if (ready) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A cache that called `done` although it answered "ready" has been confirmed already.
      if (pending_prepare_sd_ != static_cast<long>(sequence)) return;
      last_confirmed_state_ = number;
      pending_prepare_sd_ = -1;
      adapter_->StateChanged(ProcessState::kPrepSD, sequence);
    }
    return;
  }

  if (state == ProcessState::kOn) {
    {
      // Cancelled first: a save ending while the cache resumes must not confirm prepare-shutdown.
      std::lock_guard<std::mutex> lock(mutex_);
      pending_prepare_sd_ = -1;
    }
    // Called without mutex_, because Resume may wait for a `done` that is itself inside
    // ReadyForShutdown waiting for mutex_.
    cache_->Resume();
    std::lock_guard<std::mutex> lock(mutex_);
    last_confirmed_state_ = number;
    adapter_->StateChanged(ProcessState::kOn, sequence);
    return;
  }

  // Neither the pending sequence nor the cache is touched, so a pending prepare-shutdown stays
  // pending.
  DOZLogging::LogError(Logger().SubEntry() << "Invalid state request:" << number);
}

void ProcessLifecycleManager::ReadyForShutdown() {
  DOZLogging::LogVerbose(Logger().SubLog("ProcessLifecycleManager::ReadyForShutdown"));
  std::lock_guard<std::mutex> lock(mutex_);
  const long pending = pending_prepare_sd_;
  if (pending == -1) return;
  DOZLogging::LogVerbose(Logger().SubLog("ProcessLifecycleManager::ReadyForShutdown notify PrepSD state"));
  last_confirmed_state_ = static_cast<int>(ProcessState::kPrepSD);
  // Sends the newest stored sequence: with requests 5 and then 6 during one save, 6 is confirmed.
  adapter_->StateChanged(ProcessState::kPrepSD, static_cast<unsigned int>(pending));
  pending_prepare_sd_ = -1;
}

}  // namespace plenar
