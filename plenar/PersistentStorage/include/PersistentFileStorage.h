// The storage the two caches save their database images through. Each image's SHA-256 goes to the TEE
// secure storage before the image goes to the key-value storage; a loaded image whose digest does not
// match is deleted and reported as 5, so a damaged or altered image is never used. The object remembers
// the digest of the image last stored or loaded per key and skips a store of the same image again.
//
// A save never loses the last good image: before it writes anything, the digest of the image known to be
// stored moves to the previous-digest slot, and a load accepts an image that matches either slot. So a
// save that fails or is cut short at any write (a full or read-only store, a kill) leaves either the old
// or the new image loadable. Bytes whose size record a cut-short save did not update are accepted by
// their digest, and their size record is written anew.
//
// Only the keys "manifest-cache" and "capability-cache" have a digest slot; every other key gets 1.
// Result codes: see PersistentFileStorageIf.h. After a failed Load `data` is empty. Any thread may call;
// the digest memory is guarded by a mutex. One object serves both caches.
#ifndef PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_H
#define PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "PersistentFileStorageIf.h"

namespace plenar {

class PersistentFileStorage : public PersistentFileStorageIf {
 public:
  // Uses a PersistentFileStorageImpl and initialises the secure storage.
  PersistentFileStorage();
  // Uses `backEnd` for the records (tests inject failing storages here).
  explicit PersistentFileStorage(std::shared_ptr<PersistentFileStorageIf> backEnd);
  // Deinitialises the secure storage.
  ~PersistentFileStorage() override;
  PersistentFileStorage(const PersistentFileStorage&) = delete;
  PersistentFileStorage& operator=(const PersistentFileStorage&) = delete;

  int Store(const std::string& key, const std::vector<unsigned char>& data) const override;
  int Load(const std::string& key, std::vector<unsigned char>& data) const override;
  int Unstore(const std::string& key) const override;

 private:
  void Remember(const std::string& key, const std::vector<unsigned char>& digest) const EXCLUDES(mutex_);
  void Forget(const std::string& key) const EXCLUDES(mutex_);
  // The digest remembered for `key`, if any.
  bool Recall(const std::string& key, std::vector<unsigned char>& digest) const EXCLUDES(mutex_);

  std::shared_ptr<PersistentFileStorageIf> back_end_;
  mutable std::map<std::string, std::vector<unsigned char>> digests_ GUARDED_BY(mutex_);
  mutable thread_safety::Mutex mutex_;
};

}  // namespace plenar

#endif
