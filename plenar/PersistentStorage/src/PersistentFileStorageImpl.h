// The database images in the platform's key-value storage "FileStoragePort". A key K is kept as two
// records, written in this order: K holds the bytes, K + "-size" their number. Bytes whose size record is
// missing or disagrees are handed out with STORAGE_SIZE_MISMATCH and left in place: a save cut short
// between the two writes leaves them so, and only the caller's digest check can tell such a complete
// image from a damaged one. A size record without bytes is removed when it is met.
//
// Each operation opens the storage for itself; the object holds no state besides its names and may be
// used from any thread. Result codes: see PersistentFileStorageIf.h.
#ifndef PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_IMPL_H
#define PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_IMPL_H

#include <string>
#include <vector>

#include "DOZSubLogger.h"
#include "PersistentFileStorageIf.h"

namespace plenar {

class PersistentFileStorageImpl : public PersistentFileStorageIf {
 public:
  PersistentFileStorageImpl();

  // 0 stored; 2 for empty `data` (nothing written); 3 when the storage failed (a record written before
  // the failure stays; the digest check of PersistentFileStorage catches it on loading).
  int Store(const std::string& key, const std::vector<unsigned char>& data) const override;
  // 0 loaded; 1 no bytes under the key (an orphaned size record is removed); 4 with the bytes when their
  // size record is missing or disagrees; 3 when the storage failed.
  int Load(const std::string& key, std::vector<unsigned char>& data) const override;
  // 0 removed; 1 no complete record (an orphaned half is removed); 3 when the storage failed.
  int Unstore(const std::string& key) const override;

 private:
  std::string storage_name_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar

#endif
