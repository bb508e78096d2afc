#include "PersistentFileStorage.h"

#include <utility>

#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "PersistentFileStorageImpl.h"
#include "SecureStorageUtils.h"

namespace plenar {
namespace {

using doz_logging::DOZLogging;

constexpr size_t kDigestLength = 32;

}  // namespace

PersistentFileStorage::PersistentFileStorage()
    : PersistentFileStorage(std::make_shared<PersistentFileStorageImpl>()) {}

PersistentFileStorage::PersistentFileStorage(std::shared_ptr<PersistentFileStorageIf> backEnd)
    : back_end_(std::move(backEnd)) {
  secure_storage_utils::InitializeSecureStorage();
}

PersistentFileStorage::~PersistentFileStorage() { secure_storage_utils::DeinitializeSecureStorage(); }

int PersistentFileStorage::Store(const std::string& key, const std::vector<unsigned char>& data) const {
  DOZLogging::LogInfo("Entering PersistentFileStorage::Store()");
  // Writing the digest of nothing would spoil the digest of the record already stored.
  if (data.empty()) return back_end_->Store(key, data);
  const std::vector<unsigned char> digest = crypto_utils::CalculateDigest(data, kDigestLength);
  std::vector<unsigned char> stored;
  const bool known = Recall(key, stored);
  if (known && stored == digest) {
    DOZLogging::LogInfo("Exact copy of file " + key +
                        " is already stored in Persistent storage. Skipping overwriting");
    return STORAGE_SUCCESS;
  }
  // The image in storage stays loadable whatever becomes of this save: its digest is kept as the
  // previous one before anything else is written.
  int result = known ? secure_storage_utils::StorePreviousDigest(key, stored) : STORAGE_SUCCESS;
  if (result != STORAGE_SUCCESS) return result;
  // From here on the stored record may differ from anything remembered, even when a step fails.
  Forget(key);
  result = secure_storage_utils::StoreDigest(key, digest);
  if (result != STORAGE_SUCCESS) return result;
  result = back_end_->Store(key, data);
  if (result == STORAGE_SUCCESS) Remember(key, digest);
  DOZLogging::LogInfo("Exiting PersistentFileStorage::Store()");
  return result;
}

int PersistentFileStorage::Load(const std::string& key, std::vector<unsigned char>& data) const {
  DOZLogging::LogInfo("Entering PersistentFileStorage::Load()");
  int result = back_end_->Load(key, data);
  const bool sizeMismatch = result == STORAGE_SIZE_MISMATCH;
  if (result == STORAGE_SUCCESS || sizeMismatch) result = secure_storage_utils::CheckDigest(key, data);
  if (result == STORAGE_SUCCESS) {
    // A save cut short before its size record: the bytes are a saved image, so the record is made whole.
    if (sizeMismatch && back_end_->Store(key, data) == STORAGE_SUCCESS) {
      DOZLogging::LogWarning("The size record of " + key + " was written anew for the image it holds");
    }
    Remember(key, crypto_utils::CalculateDigest(data, kDigestLength));
    DOZLogging::LogInfo("Exiting PersistentFileStorage::Load()");
    return STORAGE_SUCCESS;
  }
  // Whatever is stored now is not what a remembered digest describes.
  data.clear();
  Forget(key);
  if (result == STORAGE_DIGEST_MISMATCH) Unstore(key);
  return result;
}

int PersistentFileStorage::Unstore(const std::string& key) const {
  const int result = back_end_->Unstore(key);
  if (result == STORAGE_SUCCESS || result == STORAGE_NOT_FOUND) Forget(key);
  return result;
}

void PersistentFileStorage::Remember(const std::string& key, const std::vector<unsigned char>& digest) const {
  thread_safety::MutexLock lock(mutex_);
  digests_[key] = digest;
}

void PersistentFileStorage::Forget(const std::string& key) const {
  thread_safety::MutexLock lock(mutex_);
  digests_.erase(key);
}

bool PersistentFileStorage::Recall(const std::string& key, std::vector<unsigned char>& digest) const {
  thread_safety::MutexLock lock(mutex_);
  const auto found = digests_.find(key);
  if (found == digests_.end()) return false;
  digest = found->second;
  return true;
}

}  // namespace plenar
