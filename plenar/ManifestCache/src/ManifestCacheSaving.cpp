// The background save of both databases and the prepare-for-shutdown, resume and stop protocol.
#include <exception>
#include <malloc.h>
#include <utility>

#include "CapabilityCacheIf.h"
#include "DOZLogging.h"
#include "ManifestCache.h"
#include "ThreadHandler.h"

namespace plenar {

using doz_logging::DOZLogging;

void ManifestCache::SaveAllDatabases() {
  if (!saveEnabled_) {
    if (running_) {
      DOZLogging::LogVerbose(GetLogger().SubLog(
          "Saving manifest-cache DB to persistent storage skipped due to prepare-for-shutdown event"));
      savePending_ = true;
    }
    return;
  }
  // The worker keeps the cache alive for the save; a cache destroyed before the worker starts is not saved.
  std::weak_ptr<ManifestCache> self = weak_from_this();
  if (self.expired()) {
    DOZLogging::LogError(GetLogger().SubLog("Saving databases not started: the cache is not shared"));
    return;
  }
  try {
    threadHandler_->StartThread(
        [self] {
          if (std::shared_ptr<ManifestCache> cache = self.lock()) cache->SaveAllDatabasesThread();
        },
        0, "savingCaches");
  } catch (const std::exception& error) {
    DOZLogging::LogError(GetLogger().SubLog(std::string("Saving databases not started: ") + error.what()));
  }
}

void ManifestCache::SaveAllDatabasesThread() {
  std::unique_lock<std::mutex> queue(saveQueueMutex_, std::try_to_lock);
  // Another worker is waiting already and will save the newest data.
  if (!queue.owns_lock()) return;
  std::unique_lock<std::mutex> save(saveMutex_);
  queue.unlock();

  {
    // Waits for collection processings to finish, so both images show the same state.
    std::unique_lock<std::shared_mutex> snapshot(snapshotMutex_);
    bool save = false;
    {
      std::lock_guard<std::mutex> state(saveStateMutex_);
      save = saveEnabled_;
      saveRunning_ = save;
    }
    if (save) {
      SaveBothDatabases();
      // The images and the vacuum's copies are freed now; give their memory back.
      malloc_trim(0);
      std::lock_guard<std::mutex> state(saveStateMutex_);
      saveRunning_ = false;
      saveEnded_.notify_all();
    } else {
      savePending_ = true;
    }
  }

  CallShutdownCallback(save);
}

void ManifestCache::CallShutdownCallback(std::unique_lock<std::mutex>& save) {
  // Taken while the save mutex is still held, so that PrepareForShutdown either sees the save mutex held
  // and leaves `done` here, or sees it free. Called with only the callback mutex held.
  std::unique_lock<std::mutex> callback(callbackMutex_);
  std::function<void()> done = std::move(pendingShutdownCallback_);
  pendingShutdownCallback_ = nullptr;
  save.unlock();
  if (done) done();
}

bool ManifestCache::SaveBothDatabases() {
  const bool capabilityVacuumed = capabilityCache_->Vacuum();
  const bool manifestVacuumed = Vacuum();
  DOZLogging::LogVerbose(GetLogger().SubLog(capabilityVacuumed && manifestVacuumed ? "DB Vaccuming succeeded."
                                                                                   : "DB Vaccuming failed."));
  // The capability cache first: when it fails, the stored manifest cache keeps its earlier state too.
  return capabilityCache_->SaveDatabase() && SaveDatabase();
}

bool ManifestCache::PrepareForShutdown(std::function<void()> done) {
  DOZLogging::LogInfo(GetLogger().SubLog("PrepareForShutdown event received"));
  saveEnabled_ = false;
  std::unique_lock<std::mutex> save(saveMutex_, std::try_to_lock);
  if (save.owns_lock()) return true;

  DOZLogging::LogInfo(GetLogger().SubLog("Database saving in progress, waiting save to complete"));
  std::unique_lock<std::mutex> callback(callbackMutex_, std::try_to_lock);
  // The worker is handing over the callback: its save has finished.
  if (!callback.owns_lock()) return true;
  // The save may have ended between the two probes; nothing would call `done` then.
  std::unique_lock<std::mutex> again(saveMutex_, std::try_to_lock);
  if (again.owns_lock()) return true;
  pendingShutdownCallback_ = std::move(done);
  return false;
}

void ManifestCache::Resume() {
  DOZLogging::LogInfo(GetLogger().SubLog("Resume event received"));
  {
    std::lock_guard<std::mutex> callback(callbackMutex_);
    pendingShutdownCallback_ = nullptr;
  }
  if (!running_) return;
  saveEnabled_ = true;
  if (savePending_.exchange(false)) {
    DOZLogging::LogInfo(GetLogger().SubLog("Database save was pending, execute"));
    SaveAllDatabases();
  }
}

void ManifestCache::Stop() {
  running_ = false;
  std::unique_lock<std::mutex> state(saveStateMutex_);
  saveEnabled_ = false;
  // A running save stores both images before the daemon goes on shutting down. The save mutex is not
  // taken: PrepareForShutdown would take this wait for a save and leave its `done` to nobody.
  saveEnded_.wait(state, [this] { return !saveRunning_; });
}

}  // namespace plenar
