// The background save of both databases and the prepare-for-shutdown, resume and stop protocol.
#include "ManifestCacheSaver.h"

#include <exception>
#include <malloc.h>
#include <utility>

#include "Cache.h"
#include "CapabilityCacheIf.h"
#include "DOZLogging.h"
#include "ThreadHandler.h"

namespace plenar {

using doz_logging::DOZLogging;

ManifestCacheSaver::ManifestCacheSaver(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                                       const Cache& manifestCache, std::string manifestKey,
                                       std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                                       std::chrono::milliseconds minInterval)
    : capabilityCache_(std::move(capabilityCache)),
      manifestCache_(manifestCache),
      manifestKey_(std::move(manifestKey)),
      threadHandler_(std::move(threadHandler)),
      logger_("ManifestCache"),
      minInterval_(minInterval) {}

ManifestCacheSaver::~ManifestCacheSaver() {
  thread_safety::MutexLock callback(callbackMutex_);
  pendingShutdownCallback_ = nullptr;
}

void ManifestCacheSaver::Save(const std::weak_ptr<const void>& owner) {
  unsaved_ = true;
  if (!saveEnabled_) {
    if (running_) {
      DOZLogging::LogVerbose(logger_.SubLog(
          "Saving manifest-cache DB to persistent storage skipped due to prepare-for-shutdown event"));
      savePending_ = true;
    }
    return;
  }
  // The worker keeps the owner alive for the save; one destroyed before the worker starts is not saved.
  if (owner.expired()) {
    DOZLogging::LogError(logger_.SubLog("Saving databases not started: the cache is not shared"));
    return;
  }
  try {
    threadHandler_->StartThread(
        [this, owner] {
          if (std::shared_ptr<const void> alive = owner.lock()) SaveThread();
        },
        0, "savingCaches");
  } catch (const std::exception& error) {
    DOZLogging::LogError(logger_.SubLog(std::string("Saving databases not started: ") + error.what()));
  }
}

void ManifestCacheSaver::SaveThread() {
  // Another worker is waiting already and will save the newest data.
  if (!saveQueueMutex_.TryLock()) return;
  thread_safety::MutexLock queue(saveQueueMutex_, std::adopt_lock);
  thread_safety::MutexLock save(saveMutex_);
  queue.Unlock();

  bool enabled = false;
  {
    thread_safety::MutexLock state(saveStateMutex_);
    enabled = saveEnabled_;
    saveRunning_ = enabled;
  }
  if (enabled) {
    ++saves_;
    {
      // The least interval since the last save; requests that come meanwhile find the queue free and the
      // next worker waiting behind this one, so a stream of changes costs one save an interval. Stop and
      // PrepareForShutdown end the wait and find this save running: the change it carries is written
      // before they go on, as it would have been without the interval.
      thread_safety::MutexLock gap(gapMutex_);
      const auto due = lastSaveStart_ + minInterval_;
      while (running_ && saveEnabled_ && std::chrono::steady_clock::now() < due) {
        gap.WaitUntil(gapWake_, due);
      }
    }
    {
      // Waits for collection processings to finish, so both images show the same state.
      thread_safety::WriterLock snapshot(snapshotMutex_);
      {
        thread_safety::MutexLock gap(gapMutex_);
        lastSaveStart_ = std::chrono::steady_clock::now();
      }
      unsaved_ = false;
      SaveBothDatabases();
    }
    // The images and the vacuum's copies are freed now; give their memory back.
    malloc_trim(0);
    thread_safety::MutexLock state(saveStateMutex_);
    saveRunning_ = false;
    saveEnded_.notify_all();
  } else {
    savePending_ = true;
  }

  // Taken while the save mutex is still held, so that PrepareForShutdown either sees the save mutex held
  // and leaves `done` here, or sees it free. `done` is called with only the callback mutex held.
  thread_safety::MutexLock callback(callbackMutex_);
  std::function<void()> done = std::move(pendingShutdownCallback_);
  pendingShutdownCallback_ = nullptr;
  save.Unlock();
  if (done) done();
}

bool ManifestCacheSaver::SaveBothDatabases() {
  const bool capabilityVacuumed = capabilityCache_->Vacuum();
  const bool manifestVacuumed = manifestCache_.Vacuum();
  DOZLogging::LogVerbose(logger_.SubLog(capabilityVacuumed && manifestVacuumed ? "DB Vaccuming succeeded."
                                                                               : "DB Vaccuming failed."));
  // The capability cache first: when it fails, the stored manifest cache keeps its earlier state too.
  return capabilityCache_->SaveDatabase() && manifestCache_.SaveDatabase(manifestKey_);
}

bool ManifestCacheSaver::PrepareForShutdown(std::function<void()> done) {
  DOZLogging::LogInfo(logger_.SubLog("PrepareForShutdown event received"));
  saveEnabled_ = false;
  WakeWaitingSave();
  if (saveMutex_.TryLock()) {
    saveMutex_.Unlock();
    return true;
  }

  DOZLogging::LogInfo(logger_.SubLog("Database saving in progress, waiting save to complete"));
  // The worker is handing over the callback: its save has finished.
  if (!callbackMutex_.TryLock()) return true;
  thread_safety::MutexLock callback(callbackMutex_, std::adopt_lock);
  // The save may have ended between the two probes; nothing would call `done` then.
  if (saveMutex_.TryLock()) {
    saveMutex_.Unlock();
    return true;
  }
  pendingShutdownCallback_ = std::move(done);
  return false;
}

void ManifestCacheSaver::Resume(const std::weak_ptr<const void>& owner) {
  DOZLogging::LogInfo(logger_.SubLog("Resume event received"));
  {
    thread_safety::MutexLock callback(callbackMutex_);
    pendingShutdownCallback_ = nullptr;
  }
  if (!running_) return;
  saveEnabled_ = true;
  if (savePending_.exchange(false)) {
    DOZLogging::LogInfo(logger_.SubLog("Database save was pending, execute"));
    Save(owner);
  }
}

void ManifestCacheSaver::WakeWaitingSave() {
  thread_safety::MutexLock gap(gapMutex_);
  gapWake_.notify_all();
}

void ManifestCacheSaver::Stop() {
  running_ = false;
  WakeWaitingSave();
  bool wasEnabled = false;
  {
    thread_safety::MutexLock state(saveStateMutex_);
    wasEnabled = saveEnabled_;
    saveEnabled_ = false;
    // A running save stores both images before the daemon goes on shutting down. The save mutex is not
    // taken: PrepareForShutdown would take this wait for a save and leave its `done` to nobody.
    while (saveRunning_) state.Wait(saveEnded_);
  }
  // A processing that published a change just before the stop asked for its save after saving was
  // disabled: it is written now, once no processing is left, unless a prepare-for-shutdown had stopped
  // writing. No worker saves any more (none arms with saving disabled).
  thread_safety::WriterLock snapshot(snapshotMutex_);
  if (wasEnabled && unsaved_.exchange(false)) {
    DOZLogging::LogInfo(logger_.SubLog("Saving the last change before stopping"));
    SaveBothDatabases();
  }
}

}  // namespace plenar
