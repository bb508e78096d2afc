// A private root per test (BRIMOR_ROOT), logging at verbose level captured from standard error, and the
// paths where the storage stand-ins keep the records of the daemon's storage "FileStoragePort".
#ifndef PLENAR_PERSISTENT_STORAGE_TEST_STORAGE_TEST_FIXTURE_H
#define PLENAR_PERSISTENT_STORAGE_TEST_STORAGE_TEST_FIXTURE_H

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DOZLogging.h"
#include "TempDir.h"

namespace storage_test {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

inline bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

inline unsigned int ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// An image large enough to span several file system blocks, with every byte value.
inline Bytes SampleImage(size_t size, unsigned char seed) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>((i * 31 + seed) & 0xff);
  return image;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("PLTS", doz_logging::kVerbose);
  }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

 public:
  std::string RecordPath(const std::string& key) const {
    return root_.Path() + "/var/lib/adaptive/per/FileStoragePort/" + key;
  }
  std::string SizePath(const std::string& key) const { return RecordPath(key) + "-size"; }
  std::string SlotPath(int slot) const {
    return root_.Path() + "/var/lib/adaptive/tee-secstorage/area2/slot" + std::to_string(slot);
  }

 protected:
  static void StartCapture() { ::testing::internal::CaptureStderr(); }
  static std::string EndCapture() { return ::testing::internal::GetCapturedStderr(); }

  test_support::TempDir root_;
};

}  // namespace storage_test

#endif
