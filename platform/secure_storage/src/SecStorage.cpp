/*
 * Keeps each secure storage slot as a file, written and read through the durable file helpers,
 * behind a process-wide count of initialisations. Write and Read check the count first and their
 * arguments second, and only then build a path, so a refused call touches no file. I/O failures
 * are logged as warnings and returned as SEC_STORAGE_ERROR_IO, and only a missing slot file gives
 * SEC_STORAGE_ERROR_NOT_FOUND.
 */
#include "SecStorage.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AraLog.h"
#include "BrimorRoot.h"
#include "DurableFile.h"

namespace {

std::mutex g_mutex;
// Counts Inits not yet matched by a Deinit, and storage is usable while it is above zero: for
// example, two Inits and one Deinit leave 1.
unsigned int g_init_count = 0;  // guarded by g_mutex

bool IsInitialised() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_init_count > 0;
}

std::string AreaDirectory(uint32_t area) {
  return brimor_root::ResolvePath("/var/lib/adaptive/tee-secstorage/area" + std::to_string(area));
}

std::string SlotName(uint32_t slot) { return "slot" + std::to_string(slot); }

void LogIoError(const std::string& error) {
  static ara::log::Logger& logger = ara::log::CreateLogger("TEE", "TEE secure storage");
  logger.WithLevel(ara::log::LogLevel::kWarn) << ("SecStorage: " + error).c_str();
}

}  // namespace

int SecStorage_Init() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_init_count;
  return SEC_STORAGE_OK;
}

int SecStorage_Deinit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_init_count == 0) return SEC_STORAGE_ERROR_NOT_INITIALIZED;
  --g_init_count;
  return SEC_STORAGE_OK;
}

int SecStorage_Write(uint32_t area, uint32_t slot, const uint8_t* data, uint32_t length) {
  if (!IsInitialised()) return SEC_STORAGE_ERROR_NOT_INITIALIZED;
  if (area >= SEC_STORAGE_AREA_COUNT || slot >= SEC_STORAGE_SLOT_COUNT || data == nullptr || length == 0 ||
      length > SEC_STORAGE_MAX_LENGTH) {
    return SEC_STORAGE_ERROR_BAD_PARAMETER;
  }
  const std::string directory = AreaDirectory(area);
  std::string error;
  if (!platform_storage::CreateDirectories(directory, 0700, error) ||
      !platform_storage::WriteFileDurably(directory, SlotName(slot), data, length, error)) {
    LogIoError(error);
    return SEC_STORAGE_ERROR_IO;
  }
  return SEC_STORAGE_OK;
}

int SecStorage_Read(uint32_t area, uint32_t slot, uint8_t* buffer, uint32_t* length) {
  if (!IsInitialised()) return SEC_STORAGE_ERROR_NOT_INITIALIZED;
  // A null buffer passes only with *length 0, which makes the call a size query: a written slot
  // then returns BUFFER_TOO_SMALL with its size in *length.
  if (area >= SEC_STORAGE_AREA_COUNT || slot >= SEC_STORAGE_SLOT_COUNT || length == nullptr ||
      (buffer == nullptr && *length > 0)) {
    return SEC_STORAGE_ERROR_BAD_PARAMETER;
  }
  std::vector<unsigned char> bytes;
  std::string error;
  switch (platform_storage::ReadWholeFile(AreaDirectory(area) + "/" + SlotName(slot), bytes, error)) {
    case platform_storage::FileResult::kMissing:
      return SEC_STORAGE_ERROR_NOT_FOUND;
    case platform_storage::FileResult::kError:
      LogIoError(error);
      return SEC_STORAGE_ERROR_IO;
    case platform_storage::FileResult::kOk:
      break;
  }
  // Write stores at most SEC_STORAGE_MAX_LENGTH bytes, so a larger file is reported as an I/O
  // error rather than as a buffer the caller could enlarge; the check also keeps the casts to
  // uint32_t below lossless.
  if (bytes.size() > SEC_STORAGE_MAX_LENGTH) {
    LogIoError("slot " + std::to_string(slot) + " of area " + std::to_string(area) + " is oversized");
    return SEC_STORAGE_ERROR_IO;
  }
  if (bytes.size() > *length) {
    *length = static_cast<uint32_t>(bytes.size());
    return SEC_STORAGE_ERROR_BUFFER_TOO_SMALL;
  }
  // An empty slot file copies nothing, so a null buffer from a size query never reaches memcpy.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *length = static_cast<uint32_t>(bytes.size());
  return SEC_STORAGE_OK;
}
