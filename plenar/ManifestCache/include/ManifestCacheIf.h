// The manifests the daemon knows, grouped in collections: the local collection "local" (this computer's
// manifest directory) and one collection per peer, named by the peer's IPv6 address. Each collection has a
// version (the XOR of its manifest digests) that peers compare; the combined digest of all collections is
// the daemon's published state and the sync mark of both databases.
//
// Threads: every operation may be called from any thread. Collection processings may overlap; the cache
// serialises its own saving. The lifecycle operations (Stop, PrepareForShutdown, Resume) and their
// threading contract are described in ManifestCacheLifecycleIf.h and below.
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_IF_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_CACHE_IF_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ManifestCacheLifecycleIf.h"

namespace plenar {

class ManifestCacheIf : public ManifestCacheLifecycleIf {
 public:
  // A manifest as a collection holds it.
  struct Manifest {
    std::string fqn;
    std::string content;  // the signed container text
  };

  // A file of the local collection directory.
  struct ManifestFile {
    std::string name;     // for the log
    std::string content;  // the signed container text
  };
  // A file of the local collection that its last processing did not take, and why.
  struct RejectedFile {
    std::string name;
    std::string reason;
  };

  // A stored manifest as the administration socket lists it.
  struct ManifestListing {
    std::string fqn;
    std::string collection;
    std::string source;  // the file it was read from (local collection; "" before the first processing),
                         // or the peer's address
    std::string timeStamp;
    std::string digest;
    bool native = false;
  };

  // A collection with its version and the number of its manifests (removed ones excluded).
  struct CollectionListing {
    std::string name;
    std::string version;
    std::size_t manifests = 0;
  };

  // Name of the collection of this computer's own manifests.
  static inline const std::string LOCAL_COLLECTION = "local";

  ~ManifestCacheIf() override = default;

  // Ends processing (a running collection stops before its next manifest, without saving) and saving for
  // good. Returns once a database save that is running has written both images, so that the stored pair
  // is never cut in half by a shutdown; never waits for a `done` function.
  void Stop() override = 0;

  // Loads the stored database image and returns its sync mark; "" when nothing usable was stored or the
  // stored local collection has no version (the caller then starts over with InitializeInMemoryDb).
  // Start-up only, before any other operation.
  virtual std::string ImportDatabase() = 0;
  // A new empty database. Start-up only.
  virtual bool InitializeInMemoryDb() = 0;

  // Version of the local collection as last processed (EMPTY_COLLECTION_DIGEST before any).
  virtual std::string GetLocalCollectionDigest() const = 0;
  // Digest over the versions of all collections; "" when a collection's version is empty (corrupt state).
  virtual std::string GetCombinedCollectionDigest() const = 0;
  // Version of `collection`; "" when it does not exist.
  virtual std::string GetCollectionDigest(const std::string& collection) const = 0;
  // Every manifest of the local collection with its text (removed ones excluded).
  virtual std::vector<Manifest> GetLocalManifests() const = 0;

  // Merges a collection received from a peer, named `collection`, whose owner announced the version
  // `receivedDigest`. Dropped whole (with an error) when the manifests' digests do not add up to it.
  virtual void HandleRemoteManifestCollection(const std::string& collection,
                                              const std::string& receivedDigest,
                                              const std::vector<Manifest>& manifests) = 0;
  // Forgets a remote collection whole, as if its peer had withdrawn every manifest: where another
  // collection holds a copy, the newest of those governs at once. False when there was no such collection
  // or a copy could not be withdrawn (logged).
  virtual bool DropRemoteCollection(const std::string& collection) = 0;
  // Database saves (both images each) begun since the daemon started, one waiting for its interval
  // included.
  virtual uint64_t DatabaseSaves() const = 0;
  // Processes the texts of the local collection directory; then GetLocalCollectionDigest reports the new
  // version.
  virtual void HandleLocalManifestCollection(const std::vector<std::string>& manifests) = 0;
  // The same for the files of the directory; the log names the file of a manifest it rejects.
  virtual void HandleLocalManifestFiles(std::vector<ManifestFile> files) = 0;
  // The files the last processing of the local collection rejected, in the order they were read (empty
  // before the first). Any thread.
  virtual std::vector<RejectedFile> LocalRejections() const { return {}; }
  // Makes `listener` (empty: none) the one function called after a processing of the local collection has
  // changed its version, on the processing thread, once GetLocalCollectionDigest reports the new version.
  // Returns only after a running call of the listener it replaces has returned, so that the listener's
  // owner may go away then; the listener must not call SetLocalCollectionListener.
  virtual void SetLocalCollectionListener(std::function<void()> listener) = 0;

  // Disables saving (a save requested meanwhile is remembered for Resume). True when no save runs.
  // False when one runs: `done` is called exactly once when it has finished, on the save thread, unless
  // Resume or another PrepareForShutdown (which replaces it) comes first. Never calls `done` before
  // returning. While `done` runs the cache holds only its callback lock: Resume waits for a running `done`
  // to return, so `done` must not take a lock that the caller of Resume holds, nor call into the cache.
  bool PrepareForShutdown(std::function<void()> done) override = 0;
  // Drops a `done` not yet called (waiting for one being called to return) and enables saving again; a
  // save remembered meanwhile starts. Nothing after Stop.
  void Resume() override = 0;

  // Version of every collection other than the local one, by name.
  virtual std::unordered_map<std::string, std::string> GetAllRemoteCollectionDigests() const = 0;
  // Every manifest of every collection (removed ones excluded), by collection, then FQN. Empty when the
  // database cannot be read (logged).
  virtual std::vector<ManifestListing> ListManifests() const = 0;
  // Every collection, the local one first, then by name; read at one moment, so that a collection dropped
  // or added meanwhile is counted whole or not at all. Empty when the database cannot be read (logged).
  virtual std::vector<CollectionListing> ListCollections() const = 0;
  // Logs the collections with their versions; true when the local collection still has the empty version.
  virtual bool CheckLocalCollectionAndPrintAllCollectionsList() const = 0;
};

}  // namespace plenar

#endif
