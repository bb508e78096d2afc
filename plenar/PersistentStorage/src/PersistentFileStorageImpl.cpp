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
    const bool hasData = storage.HasKey(key);
    const bool hasSize = storage.HasKey(sizeKey);
    if (!hasData || !hasSize) {
      DOZLogging::LogWarning(logger_.SubLog("Requested key not found from KVS"));
      if (hasData || hasSize) {
        // Half a record cannot be used and would only be met again at every start.
        DOZLogging::LogWarning(
            logger_.SubLog("Removing incomplete record with identifier " + key + " from KVS"));
        RemoveIfPresent(storage, key);
        RemoveIfPresent(storage, sizeKey);
      }
      return STORAGE_NOT_FOUND;
    }
    try {
      const uint32_t size = storage.GetValue(sizeKey).GetUInt();
      DOZLogging::LogInfo(logger_.SubEntry() << "Loading " << key << " using size " << size);
      const ara::per::KvsType value = storage.GetValue(key);
      // GetBinary refuses a value of another length before it copies; sizing the buffer by the stored
      // bytes keeps a forged size record from causing a huge allocation.
      std::vector<unsigned char> buffer(std::min<std::size_t>(size, value.GetBytes().size()));
      value.GetBinary(buffer.data(), size);
      data = std::move(buffer);
    } catch (const ara::per::ExceptionLogicError& e) {
      DOZLogging::LogError(logger_.SubLog("Loading data from KVS with identifier " + key + " failed. " +
                                          "Exception caught! " + e.what()));
      RemoveIfPresent(storage, key);
      RemoveIfPresent(storage, sizeKey);
      return STORAGE_ERROR;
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
