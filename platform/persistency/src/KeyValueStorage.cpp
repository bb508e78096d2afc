/*
 * Maps each key of an instance to one file in the instance directory and turns the bool and
 * FileResult reports of DurableFile into exceptions. kMissing becomes ExceptionLogicError, while
 * kError and any other failed call become ExceptionPhysicalStorageError. Every name passes
 * IsPlainName before a path is built from it.
 */
#include "KeyValueStorage.h"

#include <sys/stat.h>
#include <utility>
#include <vector>

#include "BrimorRoot.h"
#include "DurableFile.h"

namespace ara {
namespace per {
namespace {

const char* const kStorageRoot = "/var/lib/adaptive/per/";

}  // namespace

KeyValueStorage::KeyValueStorage(const std::string& instance) {
  // Checked before anything is created, so a refused name leaves the file system untouched.
  if (!platform_storage::IsPlainName(instance)) {
    throw ExceptionLogicError("key-value storage name refused: '" + instance + "'");
  }
  directory_ = brimor_root::ResolvePath(kStorageRoot + instance);
  std::string error;
  if (!platform_storage::CreateDirectories(directory_, 0700, error)) {
    throw ExceptionPhysicalStorageError("key-value storage " + instance + ": " + error);
  }
}

void KeyValueStorage::CheckKey(const std::string& key) const {
  if (!platform_storage::IsPlainName(key)) throw ExceptionLogicError("key refused: '" + key + "'");
}

bool KeyValueStorage::HasKey(const std::string& key) const {
  if (!platform_storage::IsPlainName(key)) return false;
  struct stat status {};
  // lstat does not follow a symbolic link, and S_ISREG rejects directories, so only a regular file
  // counts as a record.
  return ::lstat((directory_ + "/" + key).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

KvsType KeyValueStorage::GetValue(const std::string& key) const {
  CheckKey(key);
  std::vector<unsigned char> bytes;
  std::string error;
  // A key that names a directory reads as kError, because ReadWholeFile accepts only regular
  // files, so it ends as ExceptionPhysicalStorageError.
  switch (platform_storage::ReadWholeFile(directory_ + "/" + key, bytes, error)) {
    case platform_storage::FileResult::kOk:
      return KvsType::FromStoredBytes(std::move(bytes));
    case platform_storage::FileResult::kMissing:
      throw ExceptionLogicError("key not found: '" + key + "'");
    case platform_storage::FileResult::kError:
      break;
  }
  throw ExceptionPhysicalStorageError(error);
}

void KeyValueStorage::SetValue(const std::string& key, const KvsType& value) {
  CheckKey(key);
  if (!value.IsSet()) throw ExceptionLogicError("value for key '" + key + "' is not set");
  const std::vector<unsigned char>& bytes = value.GetBytes();
  std::string error;
  // An empty value becomes an empty file; bytes.data() may then be null, which WriteAll never
  // reads with size 0.
  if (!platform_storage::WriteFileDurably(directory_, key, bytes.data(), bytes.size(), error)) {
    throw ExceptionPhysicalStorageError(error);
  }
}

void KeyValueStorage::RemoveKey(const std::string& key) {
  CheckKey(key);
  std::string error;
  switch (platform_storage::RemoveFileDurably(directory_, key, error)) {
    case platform_storage::FileResult::kOk:
      return;
    case platform_storage::FileResult::kMissing:
      throw ExceptionLogicError("key not found: '" + key + "'");
    case platform_storage::FileResult::kError:
      break;
  }
  throw ExceptionPhysicalStorageError(error);
}

}  // namespace per
}  // namespace ara
