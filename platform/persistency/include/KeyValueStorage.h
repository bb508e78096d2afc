// Key-value storage stand-in. Instance N keeps its records in the directory /var/lib/adaptive/per/N/
// (below BRIMOR_ROOT when set), one file per key holding the bytes of the value (see KvsType). Every
// write is atomic and durable, and every file is created with mode 0600. Keys and instance names are
// plain file names: a name with "/" or "..", an empty name or one beginning with "." is refused, so no
// key reaches outside its directory.
//
// All failures are exceptions: ExceptionLogicError for a refused name or a missing key,
// ExceptionPhysicalStorageError for a failing file system. Several objects of the same instance may exist
// at once, in one or several threads or processes; each operation stands alone.
#ifndef PLATFORM_PERSISTENCY_KEY_VALUE_STORAGE_H
#define PLATFORM_PERSISTENCY_KEY_VALUE_STORAGE_H

#include <string>

#include "KvsType.h"
#include "PerExceptions.h"

namespace ara {
namespace per {

class KeyValueStorage {
 public:
  // Opens instance `instance`, creating its directory (mode 0700) and missing parents.
  explicit KeyValueStorage(const std::string& instance);
  KeyValueStorage(const KeyValueStorage&) = delete;
  KeyValueStorage& operator=(const KeyValueStorage&) = delete;

  // True when a record exists under `key`; false also for a refused key.
  bool HasKey(const std::string& key) const;

  // The value stored under `key`.
  KvsType GetValue(const std::string& key) const;

  // Stores `value` under `key`, replacing any earlier value. Durable once it returns. A value that is
  // not set is refused (ExceptionLogicError).
  void SetValue(const std::string& key, const KvsType& value);

  // Removes the record under `key`; ExceptionLogicError when there is none.
  void RemoveKey(const std::string& key);

  // The directory of the instance (after BRIMOR_ROOT is applied).
  const std::string& GetDirectory() const { return directory_; }

 private:
  void CheckKey(const std::string& key) const;

  std::string directory_;
};

}  // namespace per
}  // namespace ara

#endif
