/*
 * Start brings the two in-memory databases into an agreed state and publishes a combined
 * collection digest. It does this in order: SetUpDatabases, a check of the running flag, the
 * collection check, then PublishCombinedDigest. ProcessLocalCollection reads the manifest files,
 * hands them to the manifest cache and stores a summary under reloadMutex_ for LastReload. Every
 * capability question goes straight to the capability cache. The destructor shuts SQLite down only
 * when no other holder keeps either cache alive.
 */
#include "PlenarImpl.h"

#include <sqlite3.h>
#include <utility>

#include "BrimorRoot.h"
#include "BrimorVersion.h"
#include "DOZLogging.h"
#include "FileUtils.h"
#include "PlenarConstants.h"

namespace plenar {

using capability_query_if::ECapabilityQueryStatus;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::SecurityLevel;
using doz_logging::DOZLogging;

const std::string PlenarImpl::VERSION = BRIMOR_VERSION_TEXT;
// Only files with this suffix are read by ProcessLocalCollection.
const std::string PlenarImpl::LOCAL_COLLECTION_SUFFIX = ".mose";

PlenarImpl::PlenarImpl(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                       std::shared_ptr<ManifestCacheIf> manifestCache,
                       std::shared_ptr<PersistentFileStorageIf> storage,
                       std::shared_ptr<UpdateNotifierIf> notifier)
    : capabilityCache_(std::move(capabilityCache)),
      manifestCache_(std::move(manifestCache)),
      storage_(std::move(storage)),
      notifier_(std::move(notifier)),
      running_(true),
      logger_("Plenar") {
  DOZLogging::LogInfo(logger_.SubLog("Plenar version: " + VERSION));
}

PlenarImpl::~PlenarImpl() {
  // Shutting SQLite down under a connection that another holder still uses would leave that holder with a
  // dead library; so the library is shut down only once both caches are really gone.
  const std::weak_ptr<CapabilityCacheIf> capabilityCache = capabilityCache_;
  // These weak references are taken before the resets, so that expired() afterwards shows whether
  // anyone else still holds a cache.
  const std::weak_ptr<ManifestCacheIf> manifestCache = manifestCache_;
  notifier_.reset();
  storage_.reset();
  manifestCache_.reset();
  capabilityCache_.reset();
  // If the query server still holds the manifest cache from GetManifestCacheIf, that weak
  // reference has not expired and SQLite is left running.
  if (capabilityCache.expired() && manifestCache.expired()) {
    sqlite3_shutdown();
  }
}

bool PlenarImpl::Start() {
  // A failed initialisation is only logged; the database set-up that follows reports its own
  // failure.
  if (sqlite3_initialize() != SQLITE_OK) {
    DOZLogging::LogError(logger_.SubLog("Error initializing SQLite"));
  }
  if (!SetUpDatabases()) {
    return false;
  }
  // A Stop that arrived during the imports is seen here, before anything is published.
  if (!running_) {
    DOZLogging::LogWarning(logger_.SubLog("Shutting down plenar"));
    return false;
  }
  manifestCache_->CheckLocalCollectionAndPrintAllCollectionsList();
  if (!PublishCombinedDigest()) {
    return false;
  }
  // From here on the manifest cache publishes every change itself.
  notifier_.reset();
  return true;
}

// Traced by its sync marks (an empty mark means no usable image): capability empty gives two fresh
// databases; "A" and "A" keeps both; "A" and "B" reinitialises both; "A" with an empty manifest
// mark gives a fresh manifest cache and a reset capability cache.
bool PlenarImpl::SetUpDatabases() {
  const std::string capabilityMark = capabilityCache_->ImportDatabase();
  std::string manifestMark;
  // The manifest image is imported only when the capability image produced a mark; otherwise
  // manifestMark stays empty.
  if (!capabilityMark.empty()) {
    manifestMark = manifestCache_->ImportDatabase();
  } else if (!capabilityCache_->InitializeInMemoryDb()) {
    DOZLogging::LogError(logger_.SubLog("Initializing empty Capability Cache failed"));
    return false;
  }

  if (!manifestMark.empty()) {
    if (manifestMark == capabilityMark) {
      return true;
    }
    DOZLogging::LogWarning(logger_.SubLog(
        "Manifest Cache and Capability Cache databases are not in sync. Reinitializing databases."));
    if (!capabilityCache_->InitializeInMemoryDb()) {
      DOZLogging::LogError(logger_.SubLog("Reinitializing Capability Cache failed"));
      return false;
    }
    if (!manifestCache_->InitializeInMemoryDb()) {
      DOZLogging::LogError(logger_.SubLog("Reinitializing Manifest Cache failed"));
      return false;
    }
    return true;
  }

  if (!manifestCache_->InitializeInMemoryDb()) {
    DOZLogging::LogError(logger_.SubLog("Initializing empty Manifest Cache failed"));
    return false;
  }
  // The capability image alone is of no use: it must not be mixed with a fresh manifest cache.
  if (!capabilityMark.empty() && !capabilityCache_->InitializeInMemoryDb()) {
    DOZLogging::LogError(logger_.SubLog("Reseting Capability Cache failed"));
    return false;
  }
  return true;
}

// An empty combined digest counts as corrupted. In that case both databases are reinitialised and
// the digest is read once more.
bool PlenarImpl::PublishCombinedDigest() {
  std::string combined = manifestCache_->GetCombinedCollectionDigest();
  if (!combined.empty()) {
    notifier_->UpdateNotification(combined);
    notifier_->Notify();
    return true;
  }
  DOZLogging::LogWarning(logger_.SubLog("Corrupted collection digest. Reinitializing databases."));
  if (!manifestCache_->InitializeInMemoryDb()) {
    DOZLogging::LogError(logger_.SubLog("Reinitializing Manifest Cache failed"));
    return false;
  }
  if (!capabilityCache_->InitializeInMemoryDb()) {
    DOZLogging::LogError(logger_.SubLog("Reinitializing Capability Cache failed"));
    return false;
  }
  combined = manifestCache_->GetCombinedCollectionDigest();
  // running_ is checked again because a Stop may have come while the databases were rebuilt.
  if (combined.empty() || !running_) {
    DOZLogging::LogError(logger_.SubLog("Corrupted collection digest"));
    return false;
  }
  notifier_->UpdateNotification(combined);
  return true;
}

void PlenarImpl::ProcessLocalCollection(const std::string& path) {
  DOZLogging::LogInfo(logger_.SubLog("Updating local manifest collection."));
  // An empty path leaves the caches untouched and records only a failed reload.
  if (path.empty()) {
    DOZLogging::LogError(logger_.SubLog("Path to local manifest collection is empty"));
    RecordReload(false, "no local collection directory is configured");
    return;
  }
  const std::string directory = brimor_root::ResolvePath(path);
  // BRIMOR_ROOT is applied before the check, but the messages show the path as given.
  if (file_utils::CheckDirectoryPermissions(directory) == -1) {
    DOZLogging::LogError(logger_.SubLog("Directory '" + path + "' cannot be opened for reading."));
    RecordReload(false, "directory " + path + " cannot be read");
    return;
  }
  DOZLogging::LogDebug(logger_.SubLog("Path to local manifest collection: " + path));
  std::vector<ManifestCacheIf::ManifestFile> manifests;
  for (file_utils::NamedFile& file :
       file_utils::ReadNamedFilesFromDirectory(directory, MAX_MANIFEST_SIZE, LOCAL_COLLECTION_SUFFIX)) {
    manifests.push_back({std::move(file.name), std::move(file.content)});
  }
  const std::size_t files = manifests.size();
  // The local digest is read before and after the handling, so the result can say whether the
  // version changed.
  const std::string before = manifestCache_->GetLocalCollectionDigest();
  manifestCache_->HandleLocalManifestFiles(std::move(manifests));
  const std::string after = manifestCache_->GetLocalCollectionDigest();
  std::vector<RejectedManifestFile> rejected;
  for (ManifestCacheIf::RejectedFile& file : manifestCache_->LocalRejections()) {
    rejected.push_back({std::move(file.name), std::move(file.reason)});
  }
  // For example, 3 files with 1 rejected and an unchanged digest D give "3 files read, 1 rejected,
  // version unchanged D".
  const std::string result = std::to_string(files) + (files == 1 ? " file read, " : " files read, ") +
                             std::to_string(rejected.size()) + " rejected, " +
                             (after == before ? "version unchanged " : "new version ") + after;
  // A readable directory with no matching files gives 0 files and counts as ok.
  const bool ok = rejected.empty();
  RecordReload(ok, result, files, std::move(rejected));
}

void PlenarImpl::RecordReload(bool ok, std::string result, std::size_t filesRead,
                              std::vector<RejectedManifestFile> rejected) {
  thread_safety::MutexLock lock(reloadMutex_);
  // The running total carries over from the previous record; for example, a total of 2 plus 1 new
  // rejection gives 3. Failures with no files add 0.
  const uint64_t total = lastReload_.rejectedTotal + rejected.size();
  // The whole record is replaced under the lock, so LastReload never sees half of an update.
  lastReload_ = {
      std::chrono::system_clock::now(), ok, std::move(result), filesRead, std::move(rejected), total};
}

ReloadRecord PlenarImpl::LastReload() const {
  thread_safety::MutexLock lock(reloadMutex_);
  // A copy is returned while the lock is held, so callers get a consistent snapshot.
  return lastReload_;
}

std::shared_ptr<const CapabilityCacheIf> PlenarImpl::GetCapabilityCacheIf() const { return capabilityCache_; }

bool PlenarImpl::IsActionAllowed(const QueryAction& action) const {
  return capabilityCache_->IsActionAllowed(action);
}

bool PlenarImpl::IsServiceOfferingAllowed(const QueryService& service) const {
  return capabilityCache_->IsServiceOfferingAllowed(service);
}

ECapabilityQueryStatus PlenarImpl::GetClientCapabilities(
    const capability_query_if::ClientCapability& filter,
    std::vector<capability_query_if::ClientCapability>& result) const {
  return capabilityCache_->GetClientCapabilities(filter, result);
}

ECapabilityQueryStatus PlenarImpl::GetServerCapabilities(
    const capability_query_if::ServerCapability& filter,
    std::vector<capability_query_if::ServerCapability>& result) const {
  return capabilityCache_->GetServerCapabilities(filter, result);
}

SecurityLevel PlenarImpl::GetSecurityLevel(const QueryService& service) const {
  return capabilityCache_->GetSecurityLevel(service);
}

std::shared_ptr<ManifestCacheIf> PlenarImpl::GetManifestCacheIf() { return manifestCache_; }

void PlenarImpl::Stop() {
  // The flag is cleared first so that a Start still running sees it at its next check.
  running_ = false;
  manifestCache_->Stop();
}

}  // namespace plenar
