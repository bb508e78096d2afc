#include "PersistentFileStorageImpl.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include "DOZLogging.h"
#include "KeyValueStorage.h"

namespace plenar {
namespace {

using doz_logging::DOZLogging;

const char* const kSizeSuffix = "-size";

// Removes `key` if it is there; a failure is left to the caller's next attempt.
void RemoveIfPresent(ara::per::KeyValueStorage& storage, const std::string& key) {
  if (storage.HasKey(key)) storage.RemoveKey(key);
}

}  // namespace

PersistentFileStorageImpl::PersistentFileStorageImpl()
    : storage_name_("FileStoragePort"), logger_("PersistantFileStorage") {}

int PersistentFileStorageImpl::Store(const std::string& key, const std::vector<unsigned char>& data) const {
  if (data.empty()) {
    DOZLogging::LogError(logger_.SubLog("No data to store, given content is empty"));
    return STORAGE_NOTHING_TO_STORE;
  }
  DOZLogging::LogInfo(logger_.SubEntry() << "Storing file to KVS with identifier " << key << " and size "
                                         << static_cast<long>(data.size()));
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    DOZLogging::LogError(logger_.SubLog("Data for " + key + " exceed the size record"));
    return STORAGE_ERROR;
  }
  try {
    ara::per::KeyValueStorage storage(storage_name_);
    storage.SetValue(key, ara::per::KvsType(data.data(), data.size()));
    storage.SetValue(key + kSizeSuffix, ara::per::KvsType(static_cast<uint32_t>(data.size())));
  } catch (const std::exception& e) {
    // The one line that says why (no space, read-only, ...); the callers only report that it failed.
    DOZLogging::LogError(logger_.SubLog("Storing " + key + " in the key-value storage failed: " + e.what()));
    return STORAGE_ERROR;
  }
  return STORAGE_SUCCESS;
}

int PersistentFileStorageImpl::Load(const std::string& key, std::vector<unsigned char>& data) const {
  data.clear();
  const std::string sizeKey = key + kSizeSuffix;
  try {
    ara::per::KeyValueStorage storage(storage_name_);
    DOZLogging::LogInfo(logger_.SubLog("Loading file from KVS with identifier " + key));
    if (!storage.HasKey(key)) {
      DOZLogging::LogWarning(logger_.SubLog("Requested key not found from KVS"));
      if (storage.HasKey(sizeKey)) {
        // Half a record cannot be used and would only be met again at every start.
        DOZLogging::LogWarning(
            logger_.SubLog("Removing incomplete record with identifier " + key + " from KVS"));
        storage.RemoveKey(sizeKey);
      }
      return STORAGE_NOT_FOUND;
    }
    const ara::per::KvsType value = storage.GetValue(key);
    // Sized by the stored bytes, never by the size record, so that a forged record cannot cause a huge
    // allocation or a read past the buffer.
    std::vector<unsigned char> buffer(value.GetBytes().size());
    value.GetBinary(buffer.data(), buffer.size());
    data = std::move(buffer);
    std::string disagreement;
    if (!storage.HasKey(sizeKey)) {
      disagreement = "is missing";
    } else {
      try {
        const uint32_t size = storage.GetValue(sizeKey).GetUInt();
        DOZLogging::LogInfo(logger_.SubEntry() << "Loading " << key << " using size " << size);
        if (size != data.size()) disagreement = "says " + std::to_string(size) + " bytes";
      } catch (const ara::per::ExceptionLogicError& e) {
        disagreement = std::string("cannot be read: ") + e.what();
      }
    }
    if (!disagreement.empty()) {
      // Written after the bytes, so a save cut short between the two leaves exactly this; the digest
      // check decides whether the bytes are an image that was saved.
      DOZLogging::LogWarning(logger_.SubEntry() << "The size record of " << key << " " << disagreement << "; "
                                                << static_cast<long>(data.size()) << " bytes are stored");
      return STORAGE_SIZE_MISMATCH;
    }
  } catch (const std::exception& e) {
    data.clear();
    DOZLogging::LogError(logger_.SubLog("Loading data from KVS with identifier " + key + " failed. " +
                                        "Exception caught! " + e.what()));
    return STORAGE_ERROR;
  }
  return STORAGE_SUCCESS;
}

int PersistentFileStorageImpl::Unstore(const std::string& key) const {
  const std::string sizeKey = key + kSizeSuffix;
  try {
    ara::per::KeyValueStorage storage(storage_name_);
    const bool hasData = storage.HasKey(key);
    const bool hasSize = storage.HasKey(sizeKey);
    if (!hasData || !hasSize) {
      DOZLogging::LogError(logger_.SubLog("Requested key not found from KVS"));
      RemoveIfPresent(storage, key);
      RemoveIfPresent(storage, sizeKey);
      return STORAGE_NOT_FOUND;
    }
    DOZLogging::LogInfo(logger_.SubLog("Removing record with identifier " + key + " from KVS"));
    storage.RemoveKey(key);
    storage.RemoveKey(sizeKey);
  } catch (const std::exception& e) {
    DOZLogging::LogError(logger_.SubLog("Removing record with identifier " + key + " from KVS failed. " +
                                        "Exception caught! " + e.what()));
    return STORAGE_ERROR;
  }
  return STORAGE_SUCCESS;
}

}  // namespace plenar
