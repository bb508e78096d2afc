// The collections and manifest rows of the manifest cache's database.
#include "ManifestCollectionStore.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "DOZLogging.h"
#include "InputValidation.h"
#include "ManifestCacheStatements.h"
#include "ManifestDigest.h"
#include "PlenarConstants.h"
#include "SqliteUtils.h"

namespace plenar {

using doz_logging::DOZLogging;
namespace sql = manifest_cache_sql;

namespace {

// FQNs are checked against kDotted before any lookup here. Collection names are not checked
// anywhere in this file.
bool IsValidFqn(const std::string& fqn) { return ValidateInput(fqn, kDotted); }

}  // namespace

// The database is held as a callable rather than a handle, so every query fetches the current
// sqlite3 connection when it runs. localDomain_ is returned as the domain of the local collection.
ManifestCollectionStore::ManifestCollectionStore(std::function<sqlite3*()> database, std::string localDomain)
    : database_(std::move(database)), localDomain_(std::move(localDomain)), logger_("ManifestCache") {}

sqlite3* ManifestCollectionStore::Database() const { return database_(); }

bool ManifestCollectionStore::CreateTables() const {
  // The IF NOT EXISTS clauses let this run against an image that already has its tables. No
  // parameters are bound.
  return sqlite_utils::ExecuteBoundStatement(Database(), sql::CREATE_TABLES, {});
}

std::string ManifestCollectionStore::GetCollectionDigest(const std::string& collection) const {
  // Empty if the collection has no row or the query fails. The two cases cannot be told apart from
  // the return value.
  std::string version;
  if (!sqlite_utils::GetOneBoundRowString(Database(), sql::SELECT_VERSION, {collection}, version)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Version from Collections table"));
  }
  return version;
}

std::unordered_map<std::string, std::string> ManifestCollectionStore::GetAllRemoteCollectionDigests() const {
  // Every collection except the local one is returned, mapped from name to Version. If the query
  // fails, the pairs read before the failure are still returned.
  std::unordered_map<std::string, std::string> versions;
  const bool ok = sqlite_utils::ExecuteBoundStatement(Database(), sql::SELECT_OTHER_VERSIONS,
                                                      {ManifestCacheIf::LOCAL_COLLECTION},
                                                      [&versions](const sqlite_utils::SqlRow& row) {
                                                        versions.emplace(row.Text(0), row.Text(1));
                                                        return true;
                                                      });
  if (!ok)
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Collection/Version from Collections table"));
  return versions;
}

std::string ManifestCollectionStore::GetCombinedCollectionDigest() const {
  std::vector<std::string> versions;
  if (!sqlite_utils::GetBoundRowStrings(Database(), sql::SELECT_ALL_VERSIONS, {}, versions)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get versions from Collections table"));
  }
  // A table holding exactly one version equal to EMPTY_COLLECTION_DIGEST is returned as is, not
  // hashed. An example is a database whose only collection was made by CreateCollection and never
  // updated.
  if (versions.size() == 1 && versions.front() == EMPTY_COLLECTION_DIGEST) return EMPTY_COLLECTION_DIGEST;
  for (const std::string& version : versions) {
    // A single empty version makes the combined digest meaningless. The whole result is then empty
    // rather than a hash of the remaining versions.
    if (version.empty()) {
      DOZLogging::LogError(GetLogger().SubLog("Empty collection digest in the Collections table"));
      return "";
    }
  }
  // This is reached for every other case, including an empty table: no rows skip the loop, and
  // CalculateCollectionDigest gets an empty vector.
  return CalculateCollectionDigest(versions, DIGEST_LENGTH);
}

std::string ManifestCollectionStore::UpdateCollectionDigest(
    const std::string& collection, const std::vector<std::string>& unparsedDigests,
    const std::vector<std::string>& rejectedDigests) const {
  // The collection row must exist before the UPDATE below can change it. A new collection starts
  // with EMPTY_COLLECTION_DIGEST as its Version.
  if (!IsCollectionPresent(collection)) CreateCollection(collection);
  std::vector<std::string> digests;
  if (!sqlite_utils::GetBoundRowStrings(Database(), sql::SELECT_COLLECTION_DIGESTS, {collection}, digests)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Digest from Manifests table"));
  }
  // The new version covers the digests of live manifests plus those of texts that did not parse
  // and those that were rejected. Texts that were received but not stored therefore still change
  // it.
  digests.insert(digests.end(), unparsedDigests.begin(), unparsedDigests.end());
  digests.insert(digests.end(), rejectedDigests.begin(), rejectedDigests.end());
  const std::string version = CalculateCollectionDigest(digests, DIGEST_LENGTH);
  // If the hash comes back empty, the UPDATE is not run. If the UPDATE fails, it changes nothing.
  // In both cases the stored Version stays as it was and the caller gets an empty string.
  if (version.empty() ||
      !sqlite_utils::ExecuteBoundStatement(Database(), sql::UPDATE_VERSION, {version, collection})) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to update Version into Collections table"));
    return "";
  }
  return version;
}

bool ManifestCollectionStore::IsCollectionPresent(const std::string& collection) const {
  // GetBoundRowCount reports a failed query as a negative count. That count is logged and then
  // treated as absent, because only a count above zero returns true.
  const int count = sqlite_utils::GetBoundRowCount(Database(), sql::COUNT_COLLECTION, {collection});
  if (count < 0) {
    DOZLogging::LogError(
        GetLogger().SubLog("Could not make a query into the Manifest Cache Collections table"));
  }
  return count > 0;
}

void ManifestCollectionStore::CreateCollection(const std::string& collection) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Creating manifest collection '" + collection + "'"));
  }
  // A failed insert is only logged. Callers such as UpdateCollectionDigest continue regardless.
  if (sqlite_utils::ExecuteBoundStatement(Database(), sql::INSERT_COLLECTION,
                                          {collection, EMPTY_COLLECTION_DIGEST})) {
    if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
      DOZLogging::LogVerbose(GetLogger().SubLog("CreateCollection() empty collection created"));
    }
  } else {
    DOZLogging::LogError(GetLogger().SubLog(
        "Failed to create a new manifest collection record in the manifest cache database"));
  }
}

bool ManifestCollectionStore::CheckLocalCollectionAndPrintAllCollectionsList() const {
  // A std::map is used so the collections are logged in name order. The result of the query is not
  // checked, so a failed read looks like an empty table, which returns true.
  std::map<std::string, std::string> collections;
  sqlite_utils::ExecuteBoundStatement(Database(), sql::SELECT_ALL_NAMES_AND_VERSIONS, {},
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
  const auto local = collections.find(ManifestCacheIf::LOCAL_COLLECTION);
  // A non-empty table passes only when the local collection exists and its Version is still
  // EMPTY_COLLECTION_DIGEST.
  return local != collections.end() && local->second == EMPTY_COLLECTION_DIGEST;
}

std::string ManifestCollectionStore::GetDomainFromCollectionName(const std::string& collection) const {
  if (collection == ManifestCacheIf::LOCAL_COLLECTION) return localDomain_;
  // The domain is the last four characters of the name. For example, "collection.ab12" has size
  // 15, so substr(11) gives "ab12". Names of three characters or fewer give an empty domain.
  if (collection.size() > 3) return collection.substr(collection.size() - 4);
  DOZLogging::LogError(
      GetLogger().SubLog("Domain cannot be extracted, collection name is too short: " + collection));
  return "";
}

std::string ManifestCollectionStore::GetManifestDigestFromCollection(const std::string& fqn,
                                                                     const std::string& collection) const {
  // A tombstoned row gives an empty digest, just like a missing row, because SELECT_DIGEST does
  // not filter on Digest.
  std::string digest;
  if (!IsValidFqn(fqn)) return digest;
  if (!sqlite_utils::GetOneBoundRowString(Database(), sql::SELECT_DIGEST, {fqn, collection}, digest)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestDigestFromCollection: Failed to get Content from Manifests table"));
  }
  return digest;
}

std::string ManifestCollectionStore::GetManifestTimeStampFromCollection(const std::string& fqn,
                                                                        const std::string& collection) const {
  // A tombstone keeps its TimeStamp, which is why RemoveManifestFromCollection can use this lookup
  // to test whether any row exists.
  std::string timeStamp;
  if (!IsValidFqn(fqn)) return timeStamp;
  if (!sqlite_utils::GetOneBoundRowString(Database(), sql::SELECT_TIME_STAMP, {fqn, collection}, timeStamp)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestTimeStampFromCollection: Failed to get Content from Manifests table"));
  }
  return timeStamp;
}

ManifestState ManifestCollectionStore::GetManifestState(const std::string& fqn,
                                                        const std::string& collection) const {
  // A default ManifestState comes back for an invalid FQN or a missing row. A tombstoned row gives
  // an empty digest with its time stamp kept. UNIQUE(Fqn, Collection) lets at most one row match.
  ManifestState state;
  if (!IsValidFqn(fqn)) return state;
  const bool read = sqlite_utils::ExecuteBoundStatement(Database(), sql::SELECT_STATE, {fqn, collection},
                                                        [&state](const sqlite_utils::SqlRow& row) {
                                                          state = {row.Text(0), row.Text(1)};
                                                          return true;
                                                        });
  if (!read) {
    DOZLogging::LogError(GetLogger().SubLog("GetManifestState: Failed to read the Manifests table"));
    // Anything the callback stored before the failure is discarded, so a partial state never
    // reaches the caller.
    state = {};
  }
  return state;
}

std::string ManifestCollectionStore::GetManifestFromLocalCollection(const std::string& fqn) const {
  // The local collection is always the one queried. Tombstoned rows read as empty because of the
  // Digest<>'' filter.
  std::string content;
  if (!IsValidFqn(fqn)) return content;
  if (!sqlite_utils::GetOneBoundRowString(Database(), sql::SELECT_CONTENT,
                                          {fqn, ManifestCacheIf::LOCAL_COLLECTION}, content)) {
    DOZLogging::LogError(
        GetLogger().SubLog("GetManifestFromLocalCollection: Failed to get Content from Manifests table"));
  }
  return content;
}

std::string ManifestCollectionStore::GetNativeCollectionForManifest(const std::string& fqn) const {
  std::string collection;
  if (!IsValidFqn(fqn)) return collection;
  // This query does not require a live digest, so the collection of a tombstoned native row is
  // still returned.
  if (!sqlite_utils::GetOneBoundRowString(Database(), sql::SELECT_NATIVE_COLLECTION, {fqn}, collection)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Content from Manifests table"));
  }
  return collection;
}

std::vector<std::string> ManifestCollectionStore::FindCollectionsContainingManifest(
    const std::string& fqn) const {
  std::vector<std::string> collections;
  if (!IsValidFqn(fqn)) return collections;
  // Each returned name holds a live copy of the FQN. Duplicates cannot occur, because of
  // UNIQUE(Fqn, Collection).
  if (!sqlite_utils::GetBoundRowStrings(Database(), sql::SELECT_HOLDERS, {fqn}, collections)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Content from Manifests table"));
  }
  return collections;
}

std::vector<std::string> ManifestCollectionStore::GetCollectionApps(const std::string& collection) const {
  std::vector<std::string> fqns;
  // Rows whose Digest is empty are left out, so a collection made only of tombstones returns no
  // FQNs.
  if (!sqlite_utils::GetBoundRowStrings(Database(), sql::SELECT_COLLECTION_FQNS, {collection}, fqns)) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to get Fqn into Manifests table"));
  }
  return fqns;
}

std::unordered_map<std::string, std::string> ManifestCollectionStore::GetCollectionFqnsByDigest(
    const std::string& collection) const {
  std::unordered_map<std::string, std::string> fqns;
  const bool ok = sqlite_utils::ExecuteBoundStatement(Database(), sql::SELECT_FQNS_AND_DIGESTS, {collection},
                                                      [&fqns](const sqlite_utils::SqlRow& row) {
                                                        // The key is the Digest and the value is the Fqn.
                                                        // When two FQNs share a digest, the one read first
                                                        // is kept.
                                                        fqns.emplace(row.Text(1), row.Text(0));
                                                        return true;
                                                      });
  if (!ok) {
    // Without them every manifest is checked again, which is slower but just as sound.
    DOZLogging::LogError(
        GetLogger().SubLog("Failed to read the manifest digests of collection " + collection));
    return {};
  }
  return fqns;
}

std::vector<ManifestCacheIf::Manifest> ManifestCollectionStore::GetLocalManifests() const {
  std::vector<ManifestCacheIf::Manifest> manifests;
  // Only live local rows are read. Unlike the digest map above, a failed query still returns the
  // manifests gathered before the failure.
  const bool ok = sqlite_utils::ExecuteBoundStatement(
      Database(), sql::SELECT_FQNS_AND_CONTENTS, {ManifestCacheIf::LOCAL_COLLECTION},
      [&manifests](const sqlite_utils::SqlRow& row) {
        manifests.push_back(ManifestCacheIf::Manifest{row.Text(0), row.Text(1)});
        return true;
      });
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to get Fqn/Content from Manifests table"));
  return manifests;
}

std::vector<ManifestCacheIf::ManifestListing> ManifestCollectionStore::ListManifests() const {
  std::vector<ManifestCacheIf::ManifestListing> listing;
  const bool ok = sqlite_utils::ExecuteBoundStatement(
      Database(), sql::SELECT_LISTING, {}, [&listing](const sqlite_utils::SqlRow& row) {
        // The third field is filled with an empty string because SELECT_LISTING supplies nothing
        // for it. IsNative arrives as text and counts as true only when it is exactly "1". Rows
        // come ordered by collection, then FQN.
        listing.push_back({row.Text(0), row.Text(1), "", row.Text(2), row.Text(3), row.Text(4) == "1"});
        return true;
      });
  if (!ok) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to list the Manifests table"));
    return {};
  }
  return listing;
}

std::vector<ManifestCacheIf::CollectionListing> ManifestCollectionStore::ListCollections() const {
  std::vector<ManifestCacheIf::CollectionListing> listing;
  // ORDER BY Name<>? sorts the local name first, because its comparison gives 0 and every other
  // name gives 1. For example, with collections B, A and the local L, the order is L, A, B. The
  // third column counts only live manifests.
  const bool ok = sqlite_utils::ExecuteBoundStatement(
      Database(), sql::SELECT_COLLECTION_LISTING, {ManifestCacheIf::LOCAL_COLLECTION},
      [&listing](const sqlite_utils::SqlRow& row) {
        // A COUNT: always a whole number.
        listing.push_back({row.Text(0), row.Text(1), std::strtoull(row.Text(2).c_str(), nullptr, 10)});
        return true;
      });
  if (!ok) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to list the Collections table"));
    return {};
  }
  return listing;
}

bool ManifestCollectionStore::AddManifestToCollection(const std::string& fqn, const std::string& digest,
                                                      const std::string& timeStamp,
                                                      const std::string& content,
                                                      const std::string& collection, bool isNative) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(GetLogger().SubLog("Adding a new manifest in collection '" + collection +
                                            "', FQN: '" + fqn + "', Digest: '" + digest + "', TimeStamp: '" +
                                            timeStamp + "'"));
  }
  const int native = isNative ? 1 : 0;
  // Because of ON CONFLICT IGNORE, inserting a pair that already has a row, even a tombstone,
  // leaves the old row in place and still succeeds. Use UpdateManifestInCollection to replace a
  // row.
  const bool ok = sqlite_utils::ExecuteBoundStatement(Database(), sql::INSERT_MANIFEST,
                                                      {fqn, collection, content, digest, timeStamp, native});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to add a manifest in the collection"));
  return ok;
}

bool ManifestCollectionStore::ClearManifestFromCollection(const std::string& fqn,
                                                          const std::string& collection) const {
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(
        GetLogger().SubLog("Clearing a manifest from collection '" + collection + "', FQN: '" + fqn + "'"));
  }
  // The row is deleted outright, unlike RemoveManifestFromCollection, which leaves a tombstone
  // that keeps the time stamp.
  const bool ok = sqlite_utils::ExecuteBoundStatement(Database(), sql::DELETE_MANIFEST, {fqn, collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to clear manifest from Manifests table"));
  return ok;
}

bool ManifestCollectionStore::UpdateManifestInCollection(const std::string& fqn, const std::string& digest,
                                                         const std::string& timeStamp,
                                                         const std::string& content,
                                                         const std::string& collection, bool isNative) const {
  // Delete, then insert. If the delete fails, nothing is inserted. If the insert fails, the pair
  // is left with no row at all.
  return ClearManifestFromCollection(fqn, collection) &&
         AddManifestToCollection(fqn, digest, timeStamp, content, collection, isNative);
}

bool ManifestCollectionStore::UpdateManifestDigest(const std::string& fqn, const std::string& collection,
                                                   const std::string& digest) const {
  // Only Digest changes. An empty digest hides the row from every Digest<>'' query while its
  // Content is kept.
  const bool ok =
      sqlite_utils::ExecuteBoundStatement(Database(), sql::UPDATE_DIGEST, {digest, fqn, collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to update manifest digest in Manifests table"));
  return ok;
}

bool ManifestCollectionStore::RemoveManifestFromCollection(const std::string& fqn,
                                                           const std::string& collection) const {
  // A missing row, or an invalid FQN, counts as already removed. Otherwise Content and Digest are
  // blanked and the rest of the row is kept.
  if (GetManifestTimeStampFromCollection(fqn, collection).empty()) return true;
  const bool ok = sqlite_utils::ExecuteBoundStatement(Database(), sql::TOMBSTONE_MANIFEST, {fqn, collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to remove manifest from Manifests table"));
  return ok;
}

std::vector<ManifestCopy> ManifestCollectionStore::GetManifestCopies(const std::string& fqn, bool& ok) const {
  std::vector<ManifestCopy> copies;
  // An invalid FQN short-circuits to ok=false without a query and is logged like a failed read.
  // Each copy holds the collection, digest, time stamp, content and a native flag that is true
  // only for "1".
  ok = IsValidFqn(fqn) &&
       sqlite_utils::ExecuteBoundStatement(
           Database(), sql::SELECT_COPIES, {fqn}, [&copies](const sqlite_utils::SqlRow& row) {
             copies.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4) == "1"});
             return true;
           });
  if (!ok) {
    DOZLogging::LogError(GetLogger().SubLog("Failed to read the copies of " + fqn + " from Manifests table"));
    // On failure, the copies already read are dropped, so ok=false always comes with an empty
    // vector.
    copies.clear();
  }
  return copies;
}

int ManifestCollectionStore::CountRemoteCopiesWithoutContent() const {
  // Counts live rows outside the local collection whose Content is empty. A negative result means
  // the query failed, as in IsCollectionPresent.
  return sqlite_utils::GetBoundRowCount(Database(), sql::COUNT_REMOTE_ROWS_WITHOUT_CONTENT,
                                        {ManifestCacheIf::LOCAL_COLLECTION});
}

bool ManifestCollectionStore::DeleteCollection(const std::string& collection) const {
  // Manifest rows go before the collection row, so the foreign key from Manifests.Collection to
  // Collections.Name holds at every step. If the first delete fails, the second is skipped and the
  // collection row remains.
  const bool ok =
      sqlite_utils::ExecuteBoundStatement(Database(), sql::DELETE_COLLECTION_ROWS, {collection}) &&
      sqlite_utils::ExecuteBoundStatement(Database(), sql::DELETE_COLLECTION, {collection});
  if (!ok) DOZLogging::LogError(GetLogger().SubLog("Failed to delete collection '" + collection + "'"));
  return ok;
}

}  // namespace plenar
