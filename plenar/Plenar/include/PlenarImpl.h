// The logic of the daemon core: brings the two in-memory databases into a consistent state at start-up
// (both imported with equal sync marks, or both empty), publishes the resulting combined digest, feeds the
// local manifest collection into the manifest cache and forwards the capability questions.
//
// Threads: Start and Stop on the main thread; ProcessLocalCollection on the main thread and on the query
// server's workers (reload); the questions on any number of query workers at once. One lock of its own, for
// the record of the last reload: the running flag is atomic and the caches serialise their own work.
#ifndef PLENAR_PLENAR_PLENAR_IMPL_H
#define PLENAR_PLENAR_PLENAR_IMPL_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CapabilityCacheIf.h"
#include "DOZSubLogger.h"
#include "ManifestCacheIf.h"
#include "Mutex.h"
#include "PersistentFileStorageIf.h"
#include "PlenarIf.h"
#include "UpdateNotifierIf.h"

namespace plenar {

class PlenarImpl : public PlenarIf {
 public:
  static const std::string VERSION;
  static const std::string LOCAL_COLLECTION_SUFFIX;

  // Keeps all four; opens nothing. Logs the version.
  PlenarImpl(std::shared_ptr<CapabilityCacheIf> capabilityCache,
             std::shared_ptr<ManifestCacheIf> manifestCache, std::shared_ptr<PersistentFileStorageIf> storage,
             std::shared_ptr<UpdateNotifierIf> notifier);
  // Releases its references; shuts the SQLite library down only when those were the last references to
  // both caches, so that no other holder is left with a connection of a library that was shut down.
  ~PlenarImpl() override;
  PlenarImpl(const PlenarImpl&) = delete;
  PlenarImpl& operator=(const PlenarImpl&) = delete;

  void ProcessLocalCollection(const std::string& path) override;
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override;
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override;
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override;
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override;
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override;
  std::shared_ptr<ManifestCacheIf> GetManifestCacheIf() override;
  std::shared_ptr<const CapabilityCacheIf> GetCapabilityCacheIf() const override;
  ReloadRecord LastReload() const override EXCLUDES(reloadMutex_);
  bool Start() override;
  void Stop() override;

 private:
  // Steps of Start: the imports with the sync-mark check, and the publication of the combined digest.
  bool SetUpDatabases();
  bool PublishCombinedDigest();
  void RecordReload(bool ok, std::string result, std::size_t filesRead = 0,
                    std::vector<RejectedManifestFile> rejected = {}) EXCLUDES(reloadMutex_);

  std::shared_ptr<CapabilityCacheIf> capabilityCache_;
  std::shared_ptr<ManifestCacheIf> manifestCache_;
  std::shared_ptr<PersistentFileStorageIf> storage_;
  std::shared_ptr<UpdateNotifierIf> notifier_;  // touched only by Start (dropped there) and the destructor
  std::atomic<bool> running_;
  doz_logging::DOZSubLogger logger_;
  mutable thread_safety::Mutex reloadMutex_;
  ReloadRecord lastReload_ GUARDED_BY(reloadMutex_);
};

}  // namespace plenar

#endif
