// Manifest rows of the collections: reads, inserts, replacements and tombstones.
#include <utility>

#include "CapabilityCacheUpdaterIf.h"
#include "DOZLogging.h"
#include "InputValidation.h"
#include "ManifestCache.h"
#include "ManifestCacheStatements.h"
#include "SqliteUtils.h"

namespace plenar {

using doz_logging::DOZLogging;
namespace sql = manifest_cache_sql;

namespace {

// The FQN must pass ValidateInput under kDotted. Every FQN lookup below returns an empty result
// for a rejected FQN without querying the database.
bool IsValidFqn(const std::string& fqn) { return ValidateInput(fqn, kDotted); }

}  // namespace

std::string ManifestCache::GetManifestDigestFromCollection(const std::string& fqn,
                                                           const std::string& collection) const {
  // Several cases return the same empty string: an invalid FQN, no row for the pair, a failed
  // query, and a tombstoned row. The last happens because SELECT_DIGEST does not filter on Digest
  // and a tombstone blanks it.
  std::string digest;
  if (!IsValidFqn(fqn)) return digest;
  if (!sqlite_utils::GetOneBoundRowString(GetDatabase(), sql::SELECT_DIGEST, {fqn, collection}, digest)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestDigestFromCollection: Failed to get Content from Manifests table"));
  }
  return digest;
}

std::string ManifestCache::GetManifestTimeStampFromCollection(const std::string& fqn,
                                                              const std::string& collection) const {
  // TOMBSTONE_MANIFEST blanks Content and Digest but keeps TimeStamp. A non-empty result therefore
  // means a row exists for the pair, live or tombstoned, and RemoveManifestFromCollection relies
  // on exactly this.
  std::string timeStamp;
  if (!IsValidFqn(fqn)) return timeStamp;
  if (!sqlite_utils::GetOneBoundRowString(GetDatabase(), sql::SELECT_TIME_STAMP, {fqn, collection},
                                          timeStamp)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestTimeStampFromCollection: Failed to get Content from Manifests table"));
  }
  return timeStamp;
}

std::string ManifestCache::GetManifestFromLocalCollection(const std::string& fqn) const {
  // SELECT_CONTENT requires Digest<>'', so a local manifest that has been tombstoned reads back as
  // empty content, the same as one never stored.
  std::string content;
  if (!IsValidFqn(fqn)) return content;
  if (!sqlite_utils::GetOneBoundRowString(GetDatabase(), sql::SELECT_CONTENT, {fqn, LOCAL_COLLECTION},
                                          content)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestFromLocalCollection: Failed to get Content from Manifests table"));
  }
  return content;
}

std::string ManifestCache::GetNativeCollectionForManifest(const std::string& fqn) const {
  std::string collection;
  if (!IsValidFqn(fqn)) return collection;
  // This query matches IsNative=1 without the Digest<>'' filter. A native row that has been
  // tombstoned therefore still names its collection here.
  if (!sqlite_utils::GetOneBoundRowString(GetDatabase(), sql::SELECT_NATIVE_COLLECTION, {fqn}, collection)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Content from Manifests table"));
  }
  return collection;
}

std::vector<std::string> ManifestCache::FindCollectionsContainingManifest(const std::string& fqn) const {
  std::vector<std::string> collections;
  if (!IsValidFqn(fqn)) return collections;
  // Only collections holding a live copy are listed, because tombstoned rows are excluded. An FQN
  // with no live copies gives an empty vector.
  if (!sqlite_utils::GetBoundRowStrings(GetDatabase(), sql::SELECT_HOLDERS, {fqn}, collections)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Content from Manifests table"));
  }
  return collections;
}

std::vector<std::string> ManifestCache::GetCollectionApps(const std::string& collection) const {
  std::vector<std::string> fqns;
  // The collection name is not validated, unlike the FQN in the lookups above. It reaches SQL only
  // as a bound parameter. The result lists only live manifests.
  if (!sqlite_utils::GetBoundRowStrings(GetDatabase(), sql::SELECT_COLLECTION_FQNS, {collection}, fqns)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Fqn into Manifests table"));
  }
  return fqns;
}

std::unordered_map<std::string, std::string> ManifestCache::GetCollectionFqnsByDigest(
    const std::string& collection) const {
  // The map runs the other way from its name: the key is the Digest (column 1) and the value is
  // the Fqn (column 0). If two manifests share a digest, emplace keeps the FQN read first.
  std::unordered_map<std::string, std::string> fqns;
  const bool ok = sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::SELECT_FQNS_AND_DIGESTS,
                                                      {collection}, [&fqns](const sqlite_utils::SqlRow& row) {
                                                        fqns.emplace(row.Text(1), row.Text(0));
                                                        return true;
                                                      });
  if (!ok) {
    // Without them every manifest is checked again, which is slower but just as sound.
    DOZLogging::LogError(
        GetLogger().SubLog("Failed to read the manifest digests of collection " + collection));
    // A failed read yields an empty map rather than the rows gathered so far, so a half-read
    // result is never taken for the full set.
    return {};
  }
  return fqns;
}

std::vector<ManifestCacheIf::Manifest> ManifestCache::GetLocalManifests() const {
  // Each Manifest is built from Fqn then Content, for live local rows only. A failed query is
  // logged, but the rows already pushed are still returned.
  std::vector<Manifest> manifests;
  const bool ok =
      sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::SELECT_FQNS_AND_CONTENTS, {LOCAL_COLLECTION},
                                          [&manifests](const sqlite_utils::SqlRow& row) {
                                            manifests.push_back(Manifest{row.Text(0), row.Text(1)});
                                            return true;
                                          });
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to get Fqn/Content from Manifests table"));
  return manifests;
}

bool ManifestCache::AddManifestToCollection(const std::string& fqn, const std::string& digest,
                                            const std::string& timeStamp, const std::string& content,
                                            const std::string& collection, bool isNative) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Adding a new manifest in collection '" + collection +
                                            "', FQN: '" + fqn + "', Digest: '" + digest + "', TimeStamp: '" +
                                            timeStamp + "'"));
  }
  // IsNative is an INTEGER column, and the native lookup matches IsNative=1, so the flag is stored
  // as exactly 1 or 0.
  const int native = isNative ? 1 : 0;
  const bool ok =
      collection == LOCAL_COLLECTION
          ? sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::INSERT_LOCAL_MANIFEST,
                                                {fqn, collection, content, digest, timeStamp, native})
          : sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::INSERT_REMOTE_MANIFEST,
                                                {fqn, collection, digest, timeStamp, native});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to add a manifest in the collection"));
  return ok;
}

bool ManifestCache::ClearManifestFromCollection(const std::string& fqn, const std::string& collection) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        GetLogger().SubLog("Clearing a manifest from collection '" + collection + "', FQN: '" + fqn + "'"));
  }
  const bool ok = sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::DELETE_MANIFEST, {fqn, collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to clear manifest from Manifests table"));
  return ok;
}

bool ManifestCache::UpdateManifestInCollection(const std::string& fqn, const std::string& digest,
                                               const std::string& timeStamp, const std::string& content,
                                               const std::string& collection, bool isNative) const {
  // Manifests has UNIQUE(Fqn, Collection) ON CONFLICT IGNORE, so a plain insert over an existing
  // row would silently keep the old row. The row is therefore deleted first. The && skips the
  // insert if the delete fails.
  return ClearManifestFromCollection(fqn, collection) &&
         AddManifestToCollection(fqn, digest, timeStamp, content, collection, isNative);
}

bool ManifestCache::RemoveManifestFromCollection(const std::string& fqn,
                                                 const std::string& collection) const {
  // An empty time stamp means there is no row for the pair or the FQN is invalid, and removing
  // nothing counts as success. Otherwise the row becomes a tombstone that keeps Fqn, Collection
  // and TimeStamp.
  if (GetManifestTimeStampFromCollection(fqn, collection).empty()) return true;
  const bool ok =
      sqlite_utils::ExecuteBoundStatement(GetDatabase(), sql::TOMBSTONE_MANIFEST, {fqn, collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to remove manifest from Manifests table"));
  return ok;
}

void ManifestCache::RemoveManifest(const std::string& collection, const std::string& fqn) {
  // The row is tombstoned only after the capability updater reports that the application's
  // capabilities were removed. If the updater fails, the row stays as it was, and the caller is
  // told nothing either way.
  if (GetCapabilityUpdater()->RemoveApplicationCapabilities(fqn))
    RemoveManifestFromCollection(fqn, collection);
}

}  // namespace plenar
