/*
 * Checks the secure storage functions against real files. Each fixture test points BRIMOR_ROOT at
 * a fresh temporary directory, initialises once in SetUp and deinitialises once in TearDown, then
 * inspects slot files at the path the header documents. The last test runs without the fixture, so
 * it can follow the initialisation count by hand.
 */
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "SecStorage.h"
#include "TempDir.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class SecStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any storage call, so every slot path resolves below the temporary directory that
    // SlotPath rebuilds by hand.
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    ASSERT_EQ(SecStorage_Init(), SEC_STORAGE_OK);
  }
  void TearDown() override {
    EXPECT_EQ(SecStorage_Deinit(), SEC_STORAGE_OK);
    unsetenv("BRIMOR_ROOT");
  }

  std::string SlotPath(uint32_t area, uint32_t slot) const {
    return root_.Path() + "/var/lib/adaptive/tee-secstorage/area" + std::to_string(area) + "/slot" +
           std::to_string(slot);
  }

  test_support::TempDir root_;
};

TEST_F(SecStorageTest, ReadReturnsTheBytesLastWritten) {
  std::vector<uint8_t> digest(32);
  // i * 7 runs from 0 to 217 over 32 bytes, so every value fits a byte and no two are equal, which
  // makes a misplaced byte show.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(SecStorage_Write(2, 1, digest.data(), 32), SEC_STORAGE_OK);
  const std::vector<uint8_t> second = {9, 8, 7};
  ASSERT_EQ(SecStorage_Write(2, 0, second.data(), 3), SEC_STORAGE_OK);

  std::vector<uint8_t> buffer(32, 0);
  uint32_t length = 32;
  ASSERT_EQ(SecStorage_Read(2, 1, buffer.data(), &length), SEC_STORAGE_OK);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(buffer, digest);

  // The first Read replaced length with 32, and the reset gives the second read the whole buffer;
  // it comes back as 3.
  length = 32;
  ASSERT_EQ(SecStorage_Read(2, 0, buffer.data(), &length), SEC_STORAGE_OK);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), second);

  EXPECT_EQ(ReadFile(SlotPath(2, 1)), std::string(digest.begin(), digest.end()));
  struct stat status {};
  ASSERT_EQ(::stat(SlotPath(2, 1).c_str(), &status), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type
  // bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(SecStorageTest, OverwriteKeepsOnlyTheLastBytes) {
  const std::vector<uint8_t> first(32, 0xaa);
  const std::vector<uint8_t> last = {1, 2};
  ASSERT_EQ(SecStorage_Write(2, 0, first.data(), 32), SEC_STORAGE_OK);
  ASSERT_EQ(SecStorage_Write(2, 0, last.data(), 2), SEC_STORAGE_OK);
  // The file holds exactly two bytes, so none of the 30 further bytes of the longer first write
  // survive.
  EXPECT_EQ(ReadFile(SlotPath(2, 0)), std::string("\x01\x02", 2));
}

TEST_F(SecStorageTest, SlotNeverWrittenIsNotFound) {
  uint8_t buffer[32] = {};
  uint32_t length = 32;
  EXPECT_EQ(SecStorage_Read(2, 5, buffer, &length), SEC_STORAGE_ERROR_NOT_FOUND);
}

TEST_F(SecStorageTest, SmallBufferGetsTheNeededLength) {
  const std::vector<uint8_t> data(40, 0x11);
  ASSERT_EQ(SecStorage_Write(3, 3, data.data(), 40), SEC_STORAGE_OK);
  uint8_t buffer[32] = {};
  uint32_t length = 32;
  // 40 stored bytes do not fit in 32, so length reports 40, and buffer[0] staying 0 shows that
  // nothing was copied.
  EXPECT_EQ(SecStorage_Read(3, 3, buffer, &length), SEC_STORAGE_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(SecStorageTest, BadParametersAreRefused) {
  uint8_t data[2048] = {};
  uint32_t length = 32;
  // Each call runs while the array is initialised, and length is still 32 for the null-buffer
  // read, so that read is refused rather than taken as a size query; the stat of <root>/var
  // afterwards confirms that no call created anything.
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"area out of range", SecStorage_Write(SEC_STORAGE_AREA_COUNT, 0, data, 32)},
      {"slot out of range", SecStorage_Write(2, SEC_STORAGE_SLOT_COUNT, data, 32)},
      {"null data", SecStorage_Write(2, 0, nullptr, 32)},
      {"zero length", SecStorage_Write(2, 0, data, 0)},
      {"too long", SecStorage_Write(2, 0, data, SEC_STORAGE_MAX_LENGTH + 1)},
      {"read area out of range", SecStorage_Read(SEC_STORAGE_AREA_COUNT, 0, data, &length)},
      {"read without length", SecStorage_Read(2, 0, data, nullptr)},
      {"read without buffer", SecStorage_Read(2, 0, nullptr, &length)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, SEC_STORAGE_ERROR_BAD_PARAMETER);
  }
  struct stat status {};
  EXPECT_NE(::stat((root_.Path() + "/var").c_str(), &status), 0) << "nothing may be written";
}

TEST_F(SecStorageTest, UnwritableAreaIsAnIoError) {
  // A regular file stands where the area directory belongs, so the write fails as
  // SEC_STORAGE_ERROR_IO instead of being refused as a bad parameter.
  root_.WriteFile("var/lib/adaptive/tee-secstorage/area2", "a file, not a directory");
  const uint8_t data[32] = {};
  EXPECT_EQ(SecStorage_Write(2, 0, data, 32), SEC_STORAGE_ERROR_IO);
}

// Without the fixture the count starts at zero; the first Deinit must fail without wrapping it, so
// the two Inits that follow leave it at 2.
TEST(SecStorageInit, UseNeedsInitialisationAndInitIsCounted) {
  test_support::TempDir root;
  setenv("BRIMOR_ROOT", root.Path().c_str(), 1);
  const uint8_t data[4] = {1, 2, 3, 4};
  uint8_t buffer[4] = {};
  uint32_t length = 4;
  EXPECT_EQ(SecStorage_Write(2, 0, data, 4), SEC_STORAGE_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(SecStorage_Read(2, 0, buffer, &length), SEC_STORAGE_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(SecStorage_Deinit(), SEC_STORAGE_ERROR_NOT_INITIALIZED);

  ASSERT_EQ(SecStorage_Init(), SEC_STORAGE_OK);
  ASSERT_EQ(SecStorage_Init(), SEC_STORAGE_OK);
  EXPECT_EQ(SecStorage_Write(2, 0, data, 4), SEC_STORAGE_OK);
  EXPECT_EQ(SecStorage_Deinit(), SEC_STORAGE_OK);
  // After one Deinit the count is 1, so storage stays usable; the second Deinit brings it to 0 and
  // Read is refused again.
  EXPECT_EQ(SecStorage_Read(2, 0, buffer, &length), SEC_STORAGE_OK) << "one user is still initialised";
  EXPECT_EQ(SecStorage_Deinit(), SEC_STORAGE_OK);
  EXPECT_EQ(SecStorage_Read(2, 0, buffer, &length), SEC_STORAGE_ERROR_NOT_INITIALIZED);
  unsetenv("BRIMOR_ROOT");
}

}  // namespace
