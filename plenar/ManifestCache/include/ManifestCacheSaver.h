// The background save of the manifest cache's two databases: the capability cache's image first, then the
// manifest cache's, both compacted before, on a "savingCaches" worker of the thread handler; and the
// prepare-for-shutdown, resume and stop protocol around it (ManifestCacheIf.h describes it).
//
// Threads and locks:
// - The save mutex is held by a worker for a whole save; the save-queue mutex lets at most one more worker
//   wait for it, so that a burst of requests costs one running and one waiting save. A save begins at
//   least the minimum interval after the one before (its worker waits holding the save mutex), so that a
//   stream of changes (a peer announcing a new collection every few milliseconds) writes the images at a
//   bounded rate; Stop and PrepareForShutdown cut that wait short and find the save running.
// - The worker holds the snapshot lock exclusively while it compacts and stores both images; collection
//   processings hold it shared while they change the databases (SnapshotMutex), so the two stored images
//   always belong to one state of both databases.
// - The save-state mutex lets Stop wait for a running save without taking the save mutex.
// - Lock order: save-queue, save, snapshot, save-state; save, gap; save, callback. PrepareForShutdown only
// probes
//   the save mutex (try-lock) while it holds the callback mutex.
// - The `done` function of PrepareForShutdown is called by the worker holding only the callback mutex.
// - Workers keep the saver's owner alive while they run (the owner passed to Save and Resume).
// - Enabled, pending and running are flags read without a lock (atomics): a request that races with
//   PrepareForShutdown is either started or remembered for Resume.
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_SAVER_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_SAVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DOZSubLogger.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace thread_handler {
class ThreadHandler;
}

namespace plenar {

class Cache;
class CapabilityCacheIf;

class ManifestCacheSaver {
 public:
  // Saves `capabilityCache` and `manifestCache` (under `manifestKey`); `manifestCache` must outlive the
  // saver's workers, which the owner passed to Save makes sure of.
  // `minInterval`: the least time between the starts of two saves.
  ManifestCacheSaver(std::shared_ptr<CapabilityCacheIf> capabilityCache, const Cache& manifestCache,
                     std::string manifestKey, std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                     std::chrono::milliseconds minInterval = std::chrono::milliseconds(0));
  // Drops a pending `done` without calling it.
  ~ManifestCacheSaver();
  ManifestCacheSaver(const ManifestCacheSaver&) = delete;
  ManifestCacheSaver& operator=(const ManifestCacheSaver&) = delete;

  // Starts a save worker, or remembers the request while saving is disabled. The worker holds `owner`
  // (whoever owns this saver and the manifest cache) while it runs; nothing starts when `owner` has
  // expired or was never shared (logged).
  void Save(const std::weak_ptr<const void>& owner);

  // The lifecycle protocol of ManifestCacheIf; Resume starts a remembered save with `owner` as Save does.
  bool PrepareForShutdown(std::function<void()> done) EXCLUDES(saveMutex_, callbackMutex_, gapMutex_);
  void Resume(const std::weak_ptr<const void>& owner) EXCLUDES(callbackMutex_);
  // Also writes a change published too late for a worker, unless PrepareForShutdown disabled saving.
  void Stop() EXCLUDES(saveStateMutex_, gapMutex_, snapshotMutex_);

  // Saves begun so far (one waiting for its interval counts).
  uint64_t Saves() const { return saves_; }

  // False once Stop was called: processings end early.
  bool IsRunning() const { return running_; }

  // Held shared by a collection processing while it changes the databases.
  thread_safety::SharedMutex& SnapshotMutex() RETURN_CAPABILITY(snapshotMutex_) { return snapshotMutex_; }

 private:
  // The body of the "savingCaches" worker.
  void SaveThread()
      EXCLUDES(saveQueueMutex_, saveMutex_, snapshotMutex_, saveStateMutex_, callbackMutex_, gapMutex_);
  // Wakes a worker waiting for the minimum interval.
  void WakeWaitingSave() EXCLUDES(gapMutex_);
  // Compacts and stores both images; true when both were stored.
  bool SaveBothDatabases() REQUIRES(snapshotMutex_);

  std::shared_ptr<CapabilityCacheIf> capabilityCache_;
  const Cache& manifestCache_;
  std::string manifestKey_;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  doz_logging::DOZSubLogger logger_;

  std::atomic<bool> running_{true};
  std::atomic<bool> saveEnabled_{true};
  std::atomic<bool> savePending_{false};
  std::atomic<uint64_t> saves_{0};
  // A change was published that no save has taken in yet.
  std::atomic<bool> unsaved_{false};
  const std::chrono::milliseconds minInterval_;

  thread_safety::Mutex saveQueueMutex_;
  thread_safety::Mutex saveMutex_ ACQUIRED_AFTER(saveQueueMutex_);
  thread_safety::SharedMutex snapshotMutex_ ACQUIRED_AFTER(saveMutex_);
  thread_safety::Mutex saveStateMutex_ ACQUIRED_AFTER(snapshotMutex_);
  std::condition_variable saveEnded_;
  bool saveRunning_ GUARDED_BY(saveStateMutex_) = false;  // a save is writing the images
  thread_safety::Mutex callbackMutex_ ACQUIRED_AFTER(saveMutex_);
  thread_safety::Mutex gapMutex_ ACQUIRED_AFTER(saveMutex_);
  std::condition_variable gapWake_;
  std::chrono::steady_clock::time_point lastSaveStart_ GUARDED_BY(gapMutex_);
  std::function<void()> pendingShutdownCallback_ GUARDED_BY(callbackMutex_);
};

}  // namespace plenar

#endif
