// Whole-record storage of the daemon's database images. Every operation returns one of the result codes
// below, after one log line on failure; none throws.
#ifndef PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_IF_H
#define PLENAR_PERSISTENT_STORAGE_PERSISTENT_FILE_STORAGE_IF_H

#include <string>
#include <vector>

namespace plenar {

constexpr int STORAGE_SUCCESS = 0;
// No record under the key, or a key that has no secure storage slot.
constexpr int STORAGE_NOT_FOUND = 1;
constexpr int STORAGE_NOTHING_TO_STORE = 2;
// The key-value storage or the secure storage failed.
constexpr int STORAGE_ERROR = 3;
// The stored bytes are there but their size record is missing or disagrees: the save that wrote them was
// cut short, or the record is damaged. Only the key-value back end reports it, with the bytes.
constexpr int STORAGE_SIZE_MISMATCH = 4;
// The loaded data do not match the digest kept in secure storage.
constexpr int STORAGE_DIGEST_MISMATCH = 5;

class PersistentFileStorageIf {
 public:
  virtual ~PersistentFileStorageIf() = default;

  // Stores `data` under `key`, replacing the previous record.
  virtual int Store(const std::string& key, const std::vector<unsigned char>& data) const = 0;
  // Replaces `data` by the record under `key`. After a non-zero result `data` is empty.
  virtual int Load(const std::string& key, std::vector<unsigned char>& data) const = 0;
  // Deletes the record under `key`.
  virtual int Unstore(const std::string& key) const = 0;
};

}  // namespace plenar

#endif
