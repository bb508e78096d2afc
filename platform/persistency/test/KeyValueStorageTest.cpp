/*
 * Tests the key-value storage against a temporary root. Each fixture test points BRIMOR_ROOT at
 * root_ in SetUp and clears it in TearDown. The tests then check both the API results and the
 * files on disk (contents, modes, leftover entries) through the small helpers below. The KvsType
 * tests need no storage and use plain TEST.
 */
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KeyValueStorage.h"
#include "TempDir.h"

namespace {

using ara::per::ExceptionLogicError;
using ara::per::ExceptionPhysicalStorageError;
using ara::per::KeyValueStorage;
using ara::per::KvsType;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  // Masks off the file-type bits so the result compares directly with 0600 or 0700.
  return status.st_mode & 07777;
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Only "." and ".." are skipped, so a leftover dot-prefixed temporary file would be counted.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<unsigned char> Binary(const KvsType& value, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  value.GetBinary(bytes.data(), size);
  return bytes;
}

class KeyValueStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("BRIMOR_ROOT", root_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  std::string InstanceDir(const std::string& instance) const {
    return root_.Path() + "/var/lib/adaptive/per/" + instance;
  }

  test_support::TempDir root_;
};

TEST_F(KeyValueStorageTest, KeepsEachKeyInItsOwnFileBelowTheRoot) {
  // The NUL and 0xff bytes check that a binary value is stored byte for byte.
  const std::vector<unsigned char> image = {'S', 'Q', 'L', 0x00, 0xff, 0x10, '\n'};
  {
    KeyValueStorage storage("FileStoragePort");
    EXPECT_EQ(storage.GetDirectory(), InstanceDir("FileStoragePort"));
    storage.SetValue("manifest-cache", KvsType(image.data(), image.size()));
    storage.SetValue("manifest-cache-size", KvsType(static_cast<uint32_t>(image.size())));
  }
  const std::string dir = InstanceDir("FileStoragePort");
  EXPECT_EQ(ReadFile(dir + "/manifest-cache"), std::string(image.begin(), image.end()));
  // The unsigned value 7 is stored as the one-character text "7".
  EXPECT_EQ(ReadFile(dir + "/manifest-cache-size"), "7");
  EXPECT_EQ(ModeOf(dir + "/manifest-cache"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/manifest-cache-size"), 0600u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(Entries(dir).size(), 2u) << "no temporary file may stay behind";

  // A second object of the instance sees what the first one stored.
  KeyValueStorage storage("FileStoragePort");
  ASSERT_TRUE(storage.HasKey("manifest-cache"));
  EXPECT_EQ(storage.GetValue("manifest-cache-size").GetUInt(), 7u);
  EXPECT_EQ(Binary(storage.GetValue("manifest-cache"), image.size()), image);
}

TEST_F(KeyValueStorageTest, OverwriteReplacesTheWholeValue) {
  KeyValueStorage storage("inst");
  const std::string longer = "a longer first value";
  storage.SetValue("k", KvsType(longer.data(), longer.size()));
  storage.SetValue("k", KvsType(3u));
  // The file holds exactly "3", not "3" plus the rest of the longer value, because the write
  // replaces the file instead of writing into it.
  EXPECT_EQ(ReadFile(InstanceDir("inst") + "/k"), "3");
  EXPECT_EQ(storage.GetValue("k").GetUInt(), 3u);
  // A null pointer with size 0 makes a set, empty binary value, stored as an empty file.
  storage.SetValue("k", KvsType(nullptr, 0));
  EXPECT_EQ(ReadFile(InstanceDir("inst") + "/k"), "");
  EXPECT_EQ(Binary(storage.GetValue("k"), 0), std::vector<unsigned char>());
}

TEST_F(KeyValueStorageTest, RemoveKeyDeletesTheFile) {
  KeyValueStorage storage("inst");
  storage.SetValue("k", KvsType(1u));
  storage.RemoveKey("k");
  EXPECT_FALSE(storage.HasKey("k"));
  EXPECT_TRUE(Entries(InstanceDir("inst")).empty());
  EXPECT_THROW(storage.RemoveKey("k"), ExceptionLogicError);
  EXPECT_THROW(storage.GetValue("k"), ExceptionLogicError);
}

TEST_F(KeyValueStorageTest, KeysThatCouldLeaveTheDirectoryAreRefused) {
  // "." and ".hidden" fail on the leading dot, "a..b" on the ".." rule even though it would stay
  // inside the directory, and "" on emptiness.
  const char* const refused[] = {"",     "a/b",      "/etc/passwd", "..", "../escape",
                                 "a..b", "sub/../x", ".hidden",     "."};
  KeyValueStorage storage("inst");
  for (const char* key : refused) {
    SCOPED_TRACE(std::string("key '") + key + "'");
    EXPECT_THROW(storage.SetValue(key, KvsType(1u)), ExceptionLogicError);
    EXPECT_THROW(storage.GetValue(key), ExceptionLogicError);
    EXPECT_THROW(storage.RemoveKey(key), ExceptionLogicError);
    // HasKey answers false instead of throwing for a refused key.
    EXPECT_FALSE(storage.HasKey(key));
  }
  EXPECT_TRUE(Entries(InstanceDir("inst")).empty());
  // Finding only "inst" below per shows that no refused key created anything next to the instance.
  EXPECT_EQ(Entries(root_.Path() + "/var/lib/adaptive/per"), std::vector<std::string>{"inst"});
}

TEST_F(KeyValueStorageTest, InstanceNamesThatCouldLeaveTheRootAreRefused) {
  for (const char* instance : {"", "../x", "a/b", ".."}) {
    SCOPED_TRACE(std::string("instance '") + instance + "'");
    EXPECT_THROW(KeyValueStorage storage(instance), ExceptionLogicError);
  }
  // The root stays empty because each name is checked before any directory is made.
  EXPECT_TRUE(Entries(root_.Path()).empty());
}

TEST_F(KeyValueStorageTest, UnsetValueIsRefused) {
  KeyValueStorage storage("inst");
  EXPECT_THROW(storage.SetValue("k", KvsType()), ExceptionLogicError);
  EXPECT_FALSE(storage.HasKey("k"));
}

TEST_F(KeyValueStorageTest, FailedWriteKeepsTheDirectoryClean) {
  KeyValueStorage storage("inst");
  // A directory where the record would go makes the final rename fail.
  ASSERT_EQ(::mkdir((InstanceDir("inst") + "/k").c_str(), 0700), 0);
  EXPECT_THROW(storage.SetValue("k", KvsType(5u)), ExceptionPhysicalStorageError);
  EXPECT_FALSE(storage.HasKey("k"));
  // The directory opens but fails the regular-file check; that is kError and so a physical error,
  // not a missing key.
  EXPECT_THROW(storage.GetValue("k"), ExceptionPhysicalStorageError);
  // Only the directory remains, so the temporary file was unlinked after the failed rename.
  EXPECT_EQ(Entries(InstanceDir("inst")), std::vector<std::string>{"k"});
}

TEST_F(KeyValueStorageTest, StorageDirectoryThatCannotBeCreatedIsAPhysicalError) {
  // A file where the per directory belongs makes creating the instance directory below it fail.
  root_.WriteFile("var/lib/adaptive/per", "a file, not a directory");
  EXPECT_THROW(KeyValueStorage storage("inst"), ExceptionPhysicalStorageError);
}

TEST(KvsType, UnsignedValuesMustBeDecimalText) {
  // "4294967296" passes the ten-digit limit and is refused by the range check. "99999999999" is
  // refused by the length check alone, and the embedded NUL by the digit check.
  const struct {
    std::string stored;
    bool valid;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},
      {"4294967295", true, 4294967295u},
      {"0042", true, 42},
      {"", false, 0},
      {"12a", false, 0},
      {"4294967296", false, 0},
      {" 1", false, 0},
      {"-1", false, 0},
      {"99999999999", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stored '" + c.stored + "'");
    const KvsType value(c.stored.data(), c.stored.size());
    if (c.valid) {
      EXPECT_EQ(value.GetUInt(), c.value);
    } else {
      EXPECT_THROW(value.GetUInt(), ExceptionLogicError);
    }
  }
}

TEST(KvsType, BinaryReadNeedsTheExactLength) {
  const std::string bytes = "abcdef";
  const KvsType value(bytes.data(), bytes.size());
  std::vector<unsigned char> buffer(10, 0);
  // Both a shorter and a longer request throw; even with the right length of 6, a null buffer
  // still throws.
  EXPECT_THROW(value.GetBinary(buffer.data(), 5), ExceptionLogicError);
  EXPECT_THROW(value.GetBinary(buffer.data(), 7), ExceptionLogicError);
  EXPECT_THROW(value.GetBinary(nullptr, 6), ExceptionLogicError);
  value.GetBinary(buffer.data(), 6);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), bytes);
  EXPECT_EQ(KvsType(7u).GetBytes(), (std::vector<unsigned char>{'7'}));
}

TEST(KvsType, UnsetValueHasNoContent) {
  const KvsType value;
  EXPECT_FALSE(value.IsSet());
  EXPECT_THROW(value.GetUInt(), ExceptionLogicError);
  // Even size 0 with a null buffer throws for an unset value, as the set check comes first.
  EXPECT_THROW(value.GetBinary(nullptr, 0), ExceptionLogicError);
}

}  // namespace
