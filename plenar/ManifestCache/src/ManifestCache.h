// The manifest cache of the daemon: collections of signed manifests in an in-memory SQLite database (the
// Cache base, image key "manifest-cache", schema version 5), the rules that merge incoming collections into
// it and into the capability cache, and the background save of both databases.
//
// Processing a collection checks the signature of each text it does not hold yet under the built-in key
// its "kid" names (ManifestIntake.h, SignatureChecks.h), parses a payload only once its signature holds,
// writes each manifest's capabilities as one step of the capability cache, keeps only manifests newer
// than the stored copy (a removed manifest stays as a tombstone row with its time
// stamp), lets the native copy of an application (the one whose domain is the collection's domain) feed the
// capability cache, recomputes the collection's version, publishes the combined digest through the update
// notifier, writes it as sync mark into both databases and saves both images on the "savingCaches" worker.
//
// Every value reaches SQLite as a bound parameter; collection names (peer addresses) never enter SQL text.
//
// Threads and locks:
// - Processings may overlap; the processing counter and the save-decision mutex let only the last one to
//   finish start the save. A processing holds the snapshot lock shared while it changes the databases;
//   the save worker holds it exclusively while it compacts and stores both images, so the two stored
//   images always belong to one state of both databases.
// - The save mutex is held by the worker for a whole save; the save-queue mutex lets at most one more
//   worker wait. Lock order: save-queue, save, snapshot, save-state; save, callback.
// - The `done` function of PrepareForShutdown is called by the save worker holding only the callback mutex.
// - The local collection listener is called by the processing thread holding only the listener mutex.
// - Save workers keep the cache alive while they run; the cache must be owned by a std::shared_ptr
//   (std::make_shared), otherwise no save starts (logged). Whoever owns the thread handler keeps it beyond
//   the cache and stops it (ThreadHandler::Stop joins the save workers), so that a worker never drops the
//   last reference to its own handler.
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Cache.h"
#include "ManifestCacheIf.h"
#include "ManifestInfo.h"
#include "ManifestIntake.h"

namespace thread_handler {
class ThreadHandler;
}

namespace plenar {

class CapabilityCacheIf;
class CapabilityCacheUpdaterIf;
class PersistentFileStorageIf;
class PlenarConfiguratorIf;
class UpdateNotifierIf;

class ManifestCache : public ManifestCacheIf,
                      public Cache,
                      public std::enable_shared_from_this<ManifestCache> {
 public:
  static constexpr int DB_VERSION = 5;
  // Storage key of the database image.
  static inline const std::string STORAGE_KEY = "manifest-cache";

  // Results of ProcessManifest.
  enum : int {
    kManifestUnchanged = 0,  // same manifest, stale local manifest, or a database failure
    kManifestChanged = 1,
    kManifestInvalid = 2,  // bad signature, or a key identifier without a built-in key
  };

  // Reads the configuration value "domain" (the local collection's domain) and copies the built-in
  // verification keys; opens nothing.
  ManifestCache(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                std::shared_ptr<PlenarConfiguratorIf> configurator,
                std::shared_ptr<PersistentFileStorageIf> storage, std::shared_ptr<UpdateNotifierIf> notifier,
                std::shared_ptr<thread_handler::ThreadHandler> threadHandler);
  // Drops a pending `done` without calling it.
  ~ManifestCache() override;
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  void Stop() override;
  std::string ImportDatabase() override;
  bool InitializeInMemoryDb() override;
  std::string GetLocalCollectionDigest() const override;
  std::string GetCombinedCollectionDigest() const override;
  std::string GetCollectionDigest(const std::string& collection) const override;
  std::vector<Manifest> GetLocalManifests() const override;
  void HandleRemoteManifestCollection(const std::string& collection, const std::string& receivedDigest,
                                      const std::vector<Manifest>& manifests) override;
  void HandleLocalManifestCollection(const std::vector<std::string>& manifests) override;
  void HandleLocalManifestFiles(std::vector<ManifestFile> files) override;
  void SetLocalCollectionListener(std::function<void()> listener) override;
  bool PrepareForShutdown(std::function<void()> done) override;
  void Resume() override;
  std::unordered_map<std::string, std::string> GetAllRemoteCollectionDigests() const override;
  std::vector<ManifestListing> ListManifests() const override;
  bool CheckLocalCollectionAndPrintAllCollectionsList() const override;

  bool CreateTables() const override;

 protected:
  // Collection store (ManifestCacheStore.cpp). Reads return "" or an empty list on failure or for an
  // FQN that fails ValidateInput; writes return whether their statement succeeded.
  bool SaveDatabase() const;
  bool IsCollectionPresent(const std::string& collection) const;
  void CreateCollection(const std::string& collection) const;
  // FQN of each stored manifest of the collection by its digest, tombstones excluded; empty on failure.
  std::unordered_map<std::string, std::string> GetCollectionFqnsByDigest(const std::string& collection) const;
  // FQNs of the collection's manifests, tombstones excluded.
  std::vector<std::string> GetCollectionApps(const std::string& collection) const;
  // Collections holding `fqn`, tombstones excluded.
  std::vector<std::string> FindCollectionsContainingManifest(const std::string& fqn) const;
  // The collection whose row of `fqn` is native (tombstones included; the last of several).
  std::string GetNativeCollectionForManifest(const std::string& fqn) const;
  // "" when absent or removed.
  std::string GetManifestDigestFromCollection(const std::string& fqn, const std::string& collection) const;
  // Kept in tombstones.
  std::string GetManifestTimeStampFromCollection(const std::string& fqn, const std::string& collection) const;
  std::string GetManifestFromLocalCollection(const std::string& fqn) const;
  // A row that already exists for (fqn, collection) is kept unchanged (and true is returned). The content
  // is stored only in the local collection.
  bool AddManifestToCollection(const std::string& fqn, const std::string& digest,
                               const std::string& timeStamp, const std::string& content,
                               const std::string& collection, bool isNative) const;
  // Deletes the row, then adds the new one.
  bool UpdateManifestInCollection(const std::string& fqn, const std::string& digest,
                                  const std::string& timeStamp, const std::string& content,
                                  const std::string& collection, bool isNative) const;
  bool ClearManifestFromCollection(const std::string& fqn, const std::string& collection) const;
  // Turns the row into a tombstone (content and digest emptied, time stamp kept); true without a row.
  bool RemoveManifestFromCollection(const std::string& fqn, const std::string& collection) const;
  // Removes the application's capabilities, then tombstones the row; the row stays when the capabilities
  // cannot be removed.
  void RemoveManifest(const std::string& collection, const std::string& fqn);
  // Recomputes and stores the collection's version from its stored digests and the two lists (digests of
  // manifests received but not stored); creates the collection when needed. The version, or "".
  std::string UpdateCollectionDigest(const std::string& collection,
                                     const std::vector<std::string>& unparsedDigests,
                                     const std::vector<std::string>& rejectedDigests) const;
  // The local domain for "local", the last 4 characters of any longer name, "" (with an error) otherwise.
  std::string GetDomainFromCollectionName(const std::string& collection) const;
  bool IsManifestNative(const std::string& collection, const ManifestInfo& manifest) const;
  // A new updater over the capability cache on every call.
  std::shared_ptr<CapabilityCacheUpdaterIf> GetCapabilityUpdater();

  // Collection processing (ManifestCacheProcessing.cpp).
  // The manifest's FQN when its signature was found valid under the key its "kid" names, else "".
  std::string ValidateManifest(const ManifestInfo& manifest) const;
  int ProcessManifest(const std::string& collection, const ManifestInfo& manifest);
  // Handles the FQNs of `existing` missing from `processed`; true when there was at least one.
  bool ProcessRemovedManifests(const std::string& collection, const std::vector<std::string>& existing,
                               const std::vector<std::string>& processed);
  void ResolveManifestConflict(const std::string& collection, const std::string& fqn);
  // Checks the signatures of the collection's new texts, then processes its manifests one at a time in
  // their order, each parsed only when its signature holds.
  void ProcessManifestCollection(const std::string& collection, std::vector<ManifestIntake> intakes,
                                 std::vector<std::string> unparsedDigests);

  // Saving (ManifestCacheSaving.cpp).
  // Starts a save worker, or remembers the request while saving is disabled.
  void SaveAllDatabases();
  // The body of the "savingCaches" worker.
  void SaveAllDatabasesThread();

 private:
  // The key-taking import of the base stays reachable only through ImportDatabase().
  using Cache::ImportDatabase;

  // The replacement copy for a manifest leaving `collection`: the holder other than `collection` whose
  // domain sorts first (the first such holder on a tie); "" when there is none.
  std::string ChooseReplacementCollection(const std::string& collection,
                                          const std::vector<std::string>& holders) const;
  // Logs an intake without readable FQN; a remote one's digest joins `unparsedDigests`.
  void ReportUnreadable(const std::string& collection, const ManifestIntake& intake,
                        std::vector<std::string>& unparsedDigests) const;
  // Applies the capabilities of the local collection's copy of `fqn`; false when they cannot be applied.
  bool ApplyLocalReplacement(const std::string& fqn);
  // Steps after the manifests: versions, publication, sync marks and the save decision.
  void FinishCollectionProcessing(const std::string& collection, bool changed,
                                  const std::vector<std::string>& unparsedDigests,
                                  const std::vector<std::string>& rejectedDigests);
  // Saves both databases; true when both were stored.
  bool SaveBothDatabases();
  // Takes the pending `done` while `save` (the held save mutex) is held, releases it, calls `done`.
  void CallShutdownCallback(std::unique_lock<std::mutex>& save);

  std::shared_ptr<CapabilityCacheIf> capabilityCache_;
  std::string localCollectionDigest_;  // guarded by localDigestMutex_
  std::shared_ptr<UpdateNotifierIf> notifier_;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  std::string localDomain_;
  VerificationKeys verificationKeys_;
  std::mutex saveMutex_;          // held by the save worker for a whole save
  std::mutex saveQueueMutex_;     // held by the one worker waiting for saveMutex_
  std::mutex saveDecisionMutex_;  // the last-processing test, the save start and the counter's decrement
  std::atomic<bool> running_{true};
  std::mutex callbackMutex_;
  std::function<void()> pendingShutdownCallback_;  // guarded by callbackMutex_
  std::atomic<bool> saveEnabled_{true};
  std::atomic<bool> savePending_{false};
  std::atomic<bool> saveDeferred_{false};
  mutable std::mutex localDigestMutex_;
  // FQN -> file of the local collection's manifests, as the last complete processing read them.
  std::unordered_map<std::string, std::string> localFiles_;  // guarded by localFilesMutex_
  mutable std::mutex localFilesMutex_;
  std::mutex localListenerMutex_;        // held while the listener is called or replaced
  std::function<void()> localListener_;  // guarded by localListenerMutex_
  std::atomic<int> processingCounter_{0};
  // Shared by processings while they change the databases, exclusive for the save worker's snapshot.
  std::shared_mutex snapshotMutex_;
  // Lets Stop wait for a running save without taking the save mutex.
  std::mutex saveStateMutex_;
  std::condition_variable saveEnded_;
  bool saveRunning_ = false;  // guarded by saveStateMutex_; a save is writing the images
};

}  // namespace plenar

#endif
