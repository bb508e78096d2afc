// Construction, the database as a whole, collection versions and domains.
#include "ManifestCache.h"

#include <utility>

#include "CapabilityCacheIf.h"
#include "CapabilityCacheUpdater.h"
#include "DOZLogging.h"
#include "ManifestCacheStatements.h"
#include "ManifestDigest.h"
#include "PlenarConfiguratorIf.h"
#include "PlenarConstants.h"
#include "SqliteUtils.h"
#include "ThreadHandler.h"
#include "UpdateNotifierIf.h"

namespace plenar {

using doz_logging::DOZLogging;
namespace sql = manifest_cache_sql;

ManifestCache::ManifestCache(std::shared_ptr<CapabilityCacheIf> capabilityCache,
                             std::shared_ptr<PlenarConfiguratorIf> configurator,
                             std::shared_ptr<PersistentFileStorageIf> storage,
                             std::shared_ptr<UpdateNotifierIf> notifier,
                             std::shared_ptr<thread_handler::ThreadHandler> threadHandler)
    : Cache("ManifestCache", std::move(storage), DB_VERSION),
      capabilityCache_(std::move(capabilityCache)),
      localCollectionDigest_(EMPTY_COLLECTION_DIGEST),
      notifier_(std::move(notifier)),
      threadHandler_(std::move(threadHandler)),
      localDomain_(configurator->GetStringConfig("domain")),
      verificationKeys_(ParseVerificationKeys(MANIFEST_VERIFICATION_KEY_MAP)) {}

ManifestCache::~ManifestCache() {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  pendingShutdownCallback_ = nullptr;
}

bool ManifestCache::CreateTables() const {
  return sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::CREATE_TABLES, {});
}

bool ManifestCache::InitializeInMemoryDb() { return Cache::InitializeInMemoryDb(); }

bool ManifestCache::SaveDatabase() const { return Cache::SaveDatabase(STORAGE_KEY); }

std::string ManifestCache::ImportDatabase() {
  const std::string mark = Cache::ImportDatabase(STORAGE_KEY);
  if (mark.empty()) return mark;
  std::lock_guard<std::mutex> lock(localDigestMutex_);
  const std::string digest = GetCollectionDigest(LOCAL_COLLECTION);
  if (digest.empty()) {
    DOZLogging::LogWarning(
        GetLogger().SubLog("ImportDatabase: Local collection digest is empty or doesn't exist"));
    return "";
  }
  localCollectionDigest_ = digest;
  DOZLogging::LogInfo(GetLogger().SubLog("Local collection digest = " + digest));
  return mark;
}

std::string ManifestCache::GetLocalCollectionDigest() const {
  std::lock_guard<std::mutex> lock(localDigestMutex_);
  return localCollectionDigest_;
}

std::string ManifestCache::GetCollectionDigest(const std::string& collection) const {
  std::string version;
  if (!sqlite_utils::GetOneBoundRowString(GetDatabase(), sql::SELECT_VERSION, {collection}, version)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Version from Collections table"));
  }
  return version;
}

std::unordered_map<std::string, std::string> ManifestCache::GetAllRemoteCollectionDigests() const {
  std::unordered_map<std::string, std::string> versions;
  const bool ok =
      sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::SELECT_OTHER_VERSIONS, {LOCAL_COLLECTION},
                                          [&versions](const sqlite_utils::SqlRow& row) {
                                            versions.emplace(row.Text(0), row.Text(1));
                                            return true;
                                          });
  if (!ok)
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Collection/Version from Collections table"));
  return versions;
}

std::vector<ManifestCacheIf::ManifestListing> ManifestCache::ListManifests() const {
  std::vector<ManifestListing> listing;
  const bool ok = sqlite_utils::ExecuteBoundStatement(
      GetDatabase(), sql::SELECT_LISTING, {}, [&listing](const sqlite_utils::SqlRow& row) {
        listing.push_back({row.Text(0), row.Text(1), "", row.Text(2), row.Text(3), row.Text(4) == "1"});
        return true;
      });
  if (!ok) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to list the Manifests table"));
    return {};
  }
  std::lock_guard<std::mutex> lock(localFilesMutex_);
  for (ManifestListing& manifest : listing) {
    if (manifest.collection != LOCAL_COLLECTION) {
      manifest.source = manifest.collection;
      continue;
    }
    const auto file = localFiles_.find(manifest.fqn);
    if (file != localFiles_.end()) manifest.source = file->second;
  }
  return listing;
}

std::string ManifestCache::GetCombinedCollectionDigest() const {
  std::vector<std::string> versions;
  if (!sqlite_utils::GetBoundRowStrings(GetDatabase(), sql::SELECT_ALL_VERSIONS, {}, versions)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get versions from Collections table"));
  }
  if (versions.size() == 1 && versions.front() == EMPTY_COLLECTION_DIGEST) return EMPTY_COLLECTION_DIGEST;
  for (const std::string& version : versions) {
    if (version.empty()) {
      DOZLogging::LogError(GetLogger().SubLog("Empty collection digest in the Collections table"));
      return "";
    }
  }
  return CalculateCollectionDigest(versions, DIGEST_LENGTH);
}

std::string ManifestCache::UpdateCollectionDigest(const std::string& collection,
                                                  const std::vector<std::string>& unparsedDigests,
                                                  const std::vector<std::string>& rejectedDigests) const {
  if (!IsCollectionPresent(collection)) CreateCollection(collection);
  std::vector<std::string> digests;
  if (!sqlite_utils::GetBoundRowStrings(GetDatabase(), sql::SELECT_COLLECTION_DIGESTS, {collection},
                                        digests)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Digest from Manifests table"));
  }
  digests.insert(digests.end(), unparsedDigests.begin(), unparsedDigests.end());
  digests.insert(digests.end(), rejectedDigests.begin(), rejectedDigests.end());
  const std::string version = CalculateCollectionDigest(digests, DIGEST_LENGTH);
  if (version.empty() ||
      !sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::UPDATE_VERSION, {version, collection})) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to update Version into Collections table"));
    return "";
  }
  return version;
}

bool ManifestCache::IsCollectionPresent(const std::string& collection) const {
  const int count = sqlite_utils::GetBoundRowCount(GetDatabase(), sql::COUNT_COLLECTION, {collection});
  if (count < 0) {
    DOZLogging::LogError(
        GetLogger().SubLog("Could not make a query into the Manifest Cache Collections table"));
  }
  return count > 0;
}

void ManifestCache::CreateCollection(const std::string& collection) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Creating manifest collection '" + collection + "'"));
  }
  if (sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::INSERT_COLLECTION,
                                          {collection, EMPTY_COLLECTION_DIGEST})) {
    if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
      DOZLogging::LogVerbose(GetLogger().SubLog("CreateCollection() empty collection created"));
    }
  } else {
    DOZLogging::LogError(GetLogger().SubLog(
        "Failed to create a new manifest collection record in the manifest cache database"));
  }
}

bool ManifestCache::CheckLocalCollectionAndPrintAllCollectionsList() const {
  std::map<std::string, std::string> collections;
  sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::SELECT_ALL_NAMES_AND_VERSIONS, {},
                                      [&collections](const sqlite_utils::SqlRow& row) {
                                        collections.emplace(row.Text(0), row.Text(1));
                                        return true;
                                      });
  if (collections.empty()) {
    DOZLogging::LogInfo(GetLogger().SubLog("List of Manifest collections is empty."));
    return true;
  }
  DOZLogging::LogInfo(GetLogger().SubLog("List of Manifest collections:"));
  for (const auto& collection : collections) {
    DOZLogging::LogInfo(GetLogger().SubLog("[" + collection.first + "]: " + collection.second));
  }
  const auto local = collections.find(LOCAL_COLLECTION);
  return local != collections.end() && local->second == EMPTY_COLLECTION_DIGEST;
}

std::string ManifestCache::GetDomainFromCollectionName(const std::string& collection) const {
  if (collection == LOCAL_COLLECTION) return localDomain_;
  if (collection.size() > 3) return collection.substr(collection.size() - 4);
  DOZLogging::LogError(
      GetLogger().SubLog("Domain cannot be extracted, collection name is too short: " + collection));
  return "";
}

bool ManifestCache::IsManifestNative(const std::string& collection, const ManifestInfo& manifest) const {
  // A collection without a domain has no native manifests.
  const std::string domain = GetDomainFromCollectionName(collection);
  const bool native = !domain.empty() && manifest.parser->GetDomainName() == domain;
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubEntry() << "IsManifestNative: " << (native ? 1 : 0));
  }
  return native;
}

std::shared_ptr<CapabilityCacheUpdaterIf> ManifestCache::GetCapabilityUpdater() {
  return std::make_shared<CapabilityCacheUpdater>(capabilityCache_);
}

}  // namespace plenar
