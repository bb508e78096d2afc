// The collection store of the manifest cache: the schema and every statement on the manifest cache's
// database (ManifestCacheStatements.h), that is the collections with their versions and the manifest rows
// with their tombstones, and the domain a collection name stands for. It holds no rule about which
// manifest wins; ManifestCache does.
//
// Reads return "" or an empty list on failure or for an FQN that fails ValidateInput; writes return
// whether their statement succeeded. Failures are logged ("ManifestCache: ..."). Every value reaches SQLite
// as a bound parameter; collection names (peer addresses) never enter SQL text.
//
// Threads and locks: none of its own; SQLite serialises the shared connection. That the statements of one
// collection processing reach a stored image together is the cache's concern (its snapshot lock).
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_COLLECTION_STORE_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_COLLECTION_STORE_H

#include <functional>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "DOZSubLogger.h"
#include "ManifestCacheIf.h"

namespace plenar {

// One live copy of a manifest: a row of some collection that is not a tombstone.
struct ManifestCopy {
  std::string collection;
  std::string digest;     // of the text the peer holds; after a stale copy came in, not that of `content`
  std::string timeStamp;  // of `content`
  std::string content;    // the newest signed text this collection sent
  bool native = false;
};

// One row's digest and time stamp, both "" when there is no row.
struct ManifestState {
  std::string digest;     // "" when removed
  std::string timeStamp;  // kept in tombstones
};

class ManifestCollectionStore {
 public:
  // `database` returns the open database of the manifest cache (null before there is one); it is asked
  // on every call, as the cache replaces its database at start-up. `localDomain` is the domain of the
  // local collection.
  ManifestCollectionStore(std::function<sqlite3*()> database, std::string localDomain);
  ManifestCollectionStore(const ManifestCollectionStore&) = delete;
  ManifestCollectionStore& operator=(const ManifestCollectionStore&) = delete;

  // The database the statements run on; owned by the cache, do not close.
  sqlite3* Database() const;

  // The schema, including the DatabaseSync table and its row.
  bool CreateTables() const;

  // Collections.
  bool IsCollectionPresent(const std::string& collection) const;
  // At the empty version.
  void CreateCollection(const std::string& collection) const;
  // "" when it does not exist.
  std::string GetCollectionDigest(const std::string& collection) const;
  // Version of every collection other than the local one, by name.
  std::unordered_map<std::string, std::string> GetAllRemoteCollectionDigests() const;
  // Digest over the versions of all collections; "" when a version is empty.
  std::string GetCombinedCollectionDigest() const;
  // Recomputes and stores the collection's version from its stored digests and the two lists (digests of
  // manifests received but not stored); creates the collection when needed. The version, or "".
  std::string UpdateCollectionDigest(const std::string& collection,
                                     const std::vector<std::string>& unparsedDigests,
                                     const std::vector<std::string>& rejectedDigests) const;
  // Logs the collections with their versions; true when the local collection still has the empty version.
  bool CheckLocalCollectionAndPrintAllCollectionsList() const;
  // The local domain for "local", the last 4 characters of any longer name, "" (with an error) otherwise.
  std::string GetDomainFromCollectionName(const std::string& collection) const;

  // Manifest rows.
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
  // Both of the above in one read.
  ManifestState GetManifestState(const std::string& fqn, const std::string& collection) const;
  std::string GetManifestFromLocalCollection(const std::string& fqn) const;
  // Every manifest of the local collection with its text (removed ones excluded).
  std::vector<ManifestCacheIf::Manifest> GetLocalManifests() const;
  // Every manifest of every collection (removed ones excluded), by collection, then FQN, without source;
  // empty when the table cannot be read.
  std::vector<ManifestCacheIf::ManifestListing> ListManifests() const;
  // Every collection with its version and live manifests, local first, in one statement.
  std::vector<ManifestCacheIf::CollectionListing> ListCollections() const;
  // Every live copy of `fqn`, in no particular order; `ok` false (and nothing) when they cannot be read.
  std::vector<ManifestCopy> GetManifestCopies(const std::string& fqn, bool& ok) const;
  // Live rows of remote collections without their text (images stored before remote texts were kept);
  // -1 when the table cannot be read.
  int CountRemoteCopiesWithoutContent() const;
  // Removes the collection with every row it has, tombstones included.
  bool DeleteCollection(const std::string& collection) const;
  // A row that already exists for (fqn, collection) is kept unchanged (and true is returned).
  bool AddManifestToCollection(const std::string& fqn, const std::string& digest,
                               const std::string& timeStamp, const std::string& content,
                               const std::string& collection, bool isNative) const;
  // Deletes the row, then adds the new one.
  bool UpdateManifestInCollection(const std::string& fqn, const std::string& digest,
                                  const std::string& timeStamp, const std::string& content,
                                  const std::string& collection, bool isNative) const;
  // Replaces only the digest of the row (the content and time stamp of the stored copy stay).
  bool UpdateManifestDigest(const std::string& fqn, const std::string& collection,
                            const std::string& digest) const;
  bool ClearManifestFromCollection(const std::string& fqn, const std::string& collection) const;
  // Turns the row into a tombstone (content and digest emptied, time stamp kept); true without a row.
  bool RemoveManifestFromCollection(const std::string& fqn, const std::string& collection) const;

 private:
  const doz_logging::DOZSubLogger& GetLogger() const { return logger_; }

  std::function<sqlite3*()> database_;
  std::string localDomain_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar

#endif
