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
// The cache is split along its parts: ManifestCollectionStore runs every statement on the database,
// ManifestCacheSaver saves both databases in the background and carries the prepare-for-shutdown, resume
// and stop protocol, ProcessingScope counts the running processings so that only the last one starts the
// save. The merge rules (which copy of a manifest governs the capability cache) stay here.
//
// Threads and locks:
// - Processings may overlap; each holds the saver's snapshot lock shared while it changes the databases
//   and is counted by a ProcessingScope; the last one to finish publishes and starts the save.
// - The local-digest and local-files mutexes each guard one member and are held briefly, with no other
//   lock of the cache taken inside (ImportDatabase and HandleLocalManifestFiles read the database under the
//   local-digest mutex).
// - The local collection listener is called by the processing thread holding only the listener mutex.
// - Save workers keep the cache alive while they run; the cache must be owned by a std::shared_ptr
//   (std::make_shared), otherwise no save starts (logged). Whoever owns the thread handler keeps it beyond
//   the cache and stops it (ThreadHandler::Stop joins the save workers), so that a worker never drops the
//   last reference to its own handler.
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Cache.h"
#include "ManifestCacheIf.h"
#include "ManifestCacheSaver.h"
#include "ManifestCollectionStore.h"
#include "ManifestInfo.h"
#include "ManifestIntake.h"
#include "Mutex.h"
#include "ProcessingCount.h"
#include "ThreadAnnotations.h"

namespace thread_handler {
class ThreadHandler;
}

namespace plenar {

class CapabilityCacheIf;
class CapabilityCacheUpdaterIf;
class PersistentFileStorageIf;
class PlenarConfiguratorIf;
class ProcessingScope;
class UpdateNotifierIf;

class ManifestCache : public ManifestCacheIf,
                      public Cache,
                      public std::enable_shared_from_this<ManifestCache> {
 public:
  static constexpr int DB_VERSION = 5;
  // Least time between two database saves unless "database-save-interval" says otherwise.
  static constexpr unsigned int DEFAULT_SAVE_INTERVAL_MS = 1000;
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
  // The same with `keys` (DER SubjectPublicKeyInfo by key identifier) in place of the built-in keys, for
  // checking manifests signed with other keys away from the vehicle (plenarctl eval).
  ManifestCache(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                std::shared_ptr<PlenarConfiguratorIf> configurator,
                std::shared_ptr<PersistentFileStorageIf> storage, std::shared_ptr<UpdateNotifierIf> notifier,
                std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                const std::map<std::string, std::vector<uint8_t>>& keys);
  // Drops a pending `done` without calling it.
  ~ManifestCache() override = default;
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  void Stop() override;
  std::string ImportDatabase() override EXCLUDES(localDigestMutex_);
  bool InitializeInMemoryDb() override;
  std::string GetLocalCollectionDigest() const override EXCLUDES(localDigestMutex_);
  std::string GetCombinedCollectionDigest() const override;
  std::string GetCollectionDigest(const std::string& collection) const override;
  std::vector<Manifest> GetLocalManifests() const override;
  void HandleRemoteManifestCollection(const std::string& collection, const std::string& receivedDigest,
                                      const std::vector<Manifest>& manifests) override;
  void HandleLocalManifestCollection(const std::vector<std::string>& manifests) override;
  bool DropRemoteCollection(const std::string& collection) override;
  uint64_t DatabaseSaves() const override { return saver_.Saves(); }
  void HandleLocalManifestFiles(std::vector<ManifestFile> files) override
      EXCLUDES(localDigestMutex_, localListenerMutex_);
  void SetLocalCollectionListener(std::function<void()> listener) override EXCLUDES(localListenerMutex_);
  bool PrepareForShutdown(std::function<void()> done) override;
  void Resume() override;
  std::unordered_map<std::string, std::string> GetAllRemoteCollectionDigests() const override;
  std::vector<ManifestListing> ListManifests() const override EXCLUDES(localFilesMutex_);
  std::vector<CollectionListing> ListCollections() const override;
  std::vector<RejectedFile> LocalRejections() const override EXCLUDES(localFilesMutex_);
  bool CheckLocalCollectionAndPrintAllCollectionsList() const override;

  bool CreateTables() const override;

  // The collections and manifest rows of this cache's database.
  const ManifestCollectionStore& Collections() const { return collections_; }

  // Merges one manifest, its signature already checked, into `collection` and the capability cache, as a
  // collection processing does for each of its manifests; the collection's version, publication and save
  // are left to the processing. One of the kManifest* results; `leftOutAsStale`, when given, tells a local
  // manifest left out for being older than the copy stored. Outside a processing (tests), only while no
  // processing or save runs.
  int ProcessManifest(const std::string& collection, const ManifestInfo& manifest,
                      bool* leftOutAsStale = nullptr);

  // Starts a save of both databases on a "savingCaches" worker, or remembers it while saving is disabled.
  void SaveAllDatabases();

 private:
  // The key-taking import of the base stays reachable only through ImportDatabase().
  using Cache::ImportDatabase;

  // The manifest's FQN when its signature was found valid under the key its "kid" names, else "".
  std::string ValidateManifest(const ManifestInfo& manifest) const;
  bool IsManifestNative(const std::string& collection, const ManifestInfo& manifest) const;
  // A new updater over the capability cache on every call.
  std::shared_ptr<CapabilityCacheUpdaterIf> GetCapabilityUpdater();
  // The live copies of `fqn` outside `collection`, and what governs now.
  struct OtherCopies {
    std::vector<ManifestCopy> copies;  // every collection's but `collection`'s
    bool governed = false;             // some copy, `collection`'s included, governs now
    std::string governingText;         // its text
  };
  // False (logged) when the copies cannot be read.
  bool ReadOtherCopies(const std::string& fqn, const std::string& collection, OtherCopies& others) const;
  // Makes `copy` the one that feeds the capability cache (its parsed form `parsed` when given, else its
  // stored text); `replace` removes what another copy wrote first. A CAPABILITIES_* result.
  int ApplyCopy(const std::string& fqn, const ManifestCopy& copy, bool replace, const ManifestInfo* parsed);
  // Removes `collection`'s copy of `fqn`: the newest copy left in any collection governs at once, and with
  // none left the application's capabilities go. The row becomes a tombstone; false (and the row stays)
  // when the capability cache could not follow.
  bool WithdrawCopy(const std::string& collection, const std::string& fqn);
  // Handles the FQNs of `existing` missing from `processed`; true when there was at least one.
  bool ProcessRemovedManifests(const std::string& collection, const std::vector<std::string>& existing,
                               const std::vector<std::string>& processed);
  // Checks the signatures of the collection's new texts, then processes its manifests one at a time in
  // their order, each parsed only when its signature holds.
  void ProcessManifestCollection(const std::string& collection, std::vector<ManifestIntake> intakes,
                                 std::vector<std::string> unparsedDigests) EXCLUDES(localFilesMutex_);
  // Logs an intake without readable FQN; a remote one's digest joins `unparsedDigests`.
  void ReportUnreadable(const std::string& collection, const ManifestIntake& intake,
                        std::vector<std::string>& unparsedDigests) const;
  // Steps after the manifests: versions, publication, sync marks and the save decision, which counts
  // `processing` out.
  enum CollectionChange {
    kUnchanged,
    kChanged,      // the collection's version is recomputed
    kVersionKept,  // capabilities or rows changed, but the collection has no new version (dropped)
  };
  void FinishCollectionProcessing(const std::string& collection, CollectionChange change,
                                  const std::vector<std::string>& unparsedDigests,
                                  const std::vector<std::string>& rejectedDigests,
                                  ProcessingScope& processing);
  // The last processing running calls it, under the processing count's mutex: the decision index, the
  // digest, the sync marks, the notification and the saved images, in that order.
  void PublishAndSave();

  std::shared_ptr<CapabilityCacheIf> capabilityCache_;
  std::shared_ptr<UpdateNotifierIf> notifier_;
  VerificationKeys verificationKeys_;
  ManifestCollectionStore collections_;
  ManifestCacheSaver saver_;
  ProcessingCount processings_;
  mutable thread_safety::Mutex localDigestMutex_;
  std::string localCollectionDigest_ GUARDED_BY(localDigestMutex_);
  // FQN -> file of the local collection's manifests, as the last complete processing read them.
  mutable thread_safety::Mutex localFilesMutex_;
  std::unordered_map<std::string, std::string> localFiles_ GUARDED_BY(localFilesMutex_);
  std::vector<RejectedFile> localRejections_ GUARDED_BY(localFilesMutex_);
  // Held while the listener is called or replaced.
  thread_safety::Mutex localListenerMutex_;
  std::function<void()> localListener_ GUARDED_BY(localListenerMutex_);
};

}  // namespace plenar

#endif
