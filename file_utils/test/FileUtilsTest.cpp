/*
 * Checks the file_utils reads and removals against temporary directories, links, FIFOs and
 * /dev/zero: the size limit on whole-file reads, byte-exact binary content, the log record each
 * failure writes, extension filtering and name pairing on directory reads, directory detection and
 * unlinking. Return values are checked in the test process. Log text is checked by repeating the
 * call inside LogOf, whose child initialises logging at verbose level with context TEST and
 * returns its stderr. Records are matched as substrings through Record and Contains, except where
 * a call must log nothing and the whole output is compared with "".
 */
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "DOZLogging.h"
#include "FileUtils.h"
#include "TempDir.h"

namespace {

using file_utils::CheckDirectoryPermissions;
using file_utils::ReadFileIntoString;
using file_utils::ReadFilesFromDirectory;
using file_utils::RemoveFile;
using test_support::TempDir;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Runs `body` in a fresh child process with verbose logging and returns what it logged.
std::string LogOf(const std::function<void()>& body) {
  return test_support::RunInChild([&] {
           // Cleared so that BRIMOR_LOG_LEVEL from the environment cannot override the verbose
           // level set next.
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
           body();
         })
      .stderr_text;
}

// One whole log record with its severity word, e.g. Record("warn", "text").
std::string Record(const std::string& severity, const std::string& message) {
  // The leading space and trailing newline make a match cover the record from its context to its
  // end, so a longer message with the same start does not count.
  return " TEST " + severity + " " + message + "\n";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Expected messages begin with the sub-logger's name and a colon, the default DOZSubLogger prefix.
const std::string kTooBig = "ManifestFileUtils_ReadFileIntoString: File too big: ";
const std::string kCannotRead = "ManifestFileUtils_ReadFileIntoString: Could not read file: ";

TEST(ReadFileIntoString, SizeLimit) {
  struct Case {
    const char* name;
    std::size_t size;
    unsigned int maxSize;
    bool read;
  };
  // The limit is inclusive: a file of exactly maxSize bytes is read, one byte more is refused, and
  // 0 means no limit even for a file over 3 MiB.
  constexpr Case kCases[] = {
      {"exactly the limit", 10, 10, true},
      {"one byte over", 11, 10, false},
      {"under the limit", 9, 10, true},
      {"no limit, large file", 3 * 1024 * 1024 + 17, 0, true},
      {"limit 1, two bytes", 2, 1, false},
      {"large file over limit", 1024 * 1024 + 1, 1024 * 1024, false},
      {"large file at limit", 1024 * 1024, 1024 * 1024, true},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, 'x');
    // Letters cycling from a to z make a truncated or shifted read differ from the expected text.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = dir.WriteFile("file", content);

    EXPECT_EQ(ReadFileIntoString(path, c.maxSize), c.read ? content : "");
    // A successful read logs nothing, not even at verbose level.
    const std::string log = LogOf([&] { ReadFileIntoString(path, c.maxSize); });
    if (c.read) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(Contains(log, Record("warn", kTooBig + path))) << log;
    }
  }
}

TEST(ReadFileIntoString, ReadsBinaryContentByteForByte) {
  TempDir dir;
  // Ten bytes with NULs at both ends, CR LF and high bytes; the explicit length keeps the bytes
  // after the leading NUL.
  const std::string content("\0\x01\xff\r\n\x80 end\0", 10);
  const std::string path = dir.WriteFile("binary", content);
  EXPECT_EQ(ReadFileIntoString(path, 0), content);
  EXPECT_EQ(ReadFileIntoString(path, 10), content);
  // Around the first buffer's size and past it, with and without a limit at the file's size.
  for (const std::size_t size : {4095u, 4096u, 4097u, 8193u, 300001u}) {
    SCOPED_TRACE(size);
    std::string large(size, '\0');
    // Values i*131 mod 251 repeat only every 251 bytes, so a chunk written to the wrong offset
    // does not match.
    for (std::size_t i = 0; i < size; ++i) large[i] = static_cast<char>(i * 131 % 251);
    const std::string largePath = dir.WriteFile("large", large);
    EXPECT_EQ(ReadFileIntoString(largePath, 0), large);
    EXPECT_EQ(ReadFileIntoString(largePath, static_cast<unsigned int>(size)), large);
    // One byte below the size is refused, since fstat already shows the file too big before any
    // read.
    EXPECT_EQ(ReadFileIntoString(largePath, static_cast<unsigned int>(size - 1)), "");
  }
}

TEST(ReadFileIntoString, EmptyFileGivesEmptyStringWithoutMessage) {
  TempDir dir;
  const std::string path = dir.WriteFile("empty", "");
  EXPECT_EQ(ReadFileIntoString(path, 0), "");
  EXPECT_EQ(ReadFileIntoString(path, 5), "");
  // An empty file counts as success, so no record is written.
  EXPECT_EQ(LogOf([&] { ReadFileIntoString(path, 5); }), "");
}

TEST(ReadFileIntoString, UnreadablePathsLogAndGiveEmptyString) {
  TempDir dir;
  const std::string missing = dir.Path() + "/missing";
  const std::string directory = dir.MakeDir("subdir");
  const std::string dangling = dir.Path() + "/dangling";
  ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
  // A missing file, a directory (open succeeds, read fails), a dangling link and an empty path
  // each log the same error record, with or without a limit.
  for (const std::string& path : {missing, directory, dangling, std::string()}) {
    for (unsigned int maxSize : {0u, 100u}) {
      SCOPED_TRACE(path + " max " + std::to_string(maxSize));
      EXPECT_EQ(ReadFileIntoString(path, maxSize), "");
      const std::string log = LogOf([&] { ReadFileIntoString(path, maxSize); });
      EXPECT_TRUE(Contains(log, Record("error", kCannotRead + path))) << log;
    }
  }
}

TEST(ReadFileIntoString, FifoWithoutWriterDoesNotBlock) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets open return at once with no writer, and the read then meets end of file, so
  // the call returns "" instead of waiting.
  EXPECT_EQ(ReadFileIntoString(fifo, 0), "");
  EXPECT_EQ(ReadFileIntoString(fifo, 10), "");
}

TEST(ReadFileIntoString, EndlessStreamIsCutAtTheLimit) {
  // A device has no size to check up front; reading must still stop just past the limit.
  EXPECT_EQ(ReadFileIntoString("/dev/zero", 10), "");
  const std::string log = LogOf([] { ReadFileIntoString("/dev/zero", 4096); });
  EXPECT_TRUE(Contains(log, Record("warn", kTooBig + "/dev/zero"))) << log;
}

TEST(ReadFileIntoString, FollowsSymbolicLinkToFile) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "linked content");
  const std::string link = dir.Path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // open follows the link and the size checked is the target's 14 bytes, so a limit of 13 refuses
  // it.
  EXPECT_EQ(ReadFileIntoString(link, 14), "linked content");
  EXPECT_EQ(ReadFileIntoString(link, 13), "");
}

class ReadFilesFromDirectoryTest : public ::testing::Test {
 protected:
  // Names cover a different case, a longer suffix, an empty file, a file of 10 bytes, a
  // sub-directory whose name matches, and the bare suffix without a dot.
  void SetUp() override {
    dir_.WriteFile("a.mose", "A");
    dir_.WriteFile("a.MOSE", "upper");
    dir_.WriteFile("a.mose.bak", "backup");
    dir_.WriteFile("c.mose", "C");
    dir_.WriteFile("empty.mose", "");
    dir_.WriteFile("big.mose", "0123456789");
    dir_.WriteFile("b.mose/inner.mose", "inside sub-directory");
    dir_.WriteFile("mose", "no dot");
  }

  TempDir dir_;
};

TEST_F(ReadFilesFromDirectoryTest, ExtensionFilter) {
  struct Case {
    const char* filter;
    unsigned int maxSize;
    std::vector<std::string> expected;
  };
  // Matching is a byte-wise suffix test on the full path: "mose" also takes the file named mose,
  // "*" and "" take every file, and "*.mose" is literal so nothing matches; the empty file and the
  // sub-directory never appear, and limit 9 drops big.mose.
  const Case kCases[] = {
      {".mose", 0, {"A", "C", "0123456789"}},
      {".mose", 9, {"A", "C"}},
      {".MOSE", 0, {"upper"}},
      {".bak", 0, {"backup"}},
      {"mose", 0, {"A", "C", "0123456789", "no dot"}},
      {"*", 0, {"A", "upper", "backup", "C", "0123456789", "no dot"}},
      {"", 0, {"A", "upper", "backup", "C", "0123456789", "no dot"}},
      {".json", 0, {}},
      {"*.mose", 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("filter '") + c.filter + "' max " + std::to_string(c.maxSize));
    EXPECT_THAT(ReadFilesFromDirectory(dir_.Path(), c.maxSize, c.filter),
                UnorderedElementsAreArray(c.expected));
  }
}

TEST_F(ReadFilesFromDirectoryTest, NamedFilesCarryTheirNamesWithinTheDirectory) {
  std::vector<std::string> named;
  // Each name is the part of the path after its last slash.
  for (const file_utils::NamedFile& file : file_utils::ReadNamedFilesFromDirectory(dir_.Path(), 9, ".mose")) {
    named.push_back(file.name + "=" + file.content);
  }
  EXPECT_THAT(named, UnorderedElementsAreArray({"a.mose=A", "c.mose=C"}));
}

TEST_F(ReadFilesFromDirectoryTest, SkippedFilesAreLogged) {
  const std::string log = LogOf([&] { ReadFilesFromDirectory(dir_.Path(), 9, ".mose"); });
  // The 10-byte file over limit 9 is logged as a warning, while the empty file reads as "" with no
  // record.
  EXPECT_TRUE(Contains(log, Record("warn", kTooBig + dir_.Path() + "/big.mose"))) << log;
  // The empty file is left out silently.
  EXPECT_FALSE(Contains(log, "empty.mose")) << log;
}

TEST_F(ReadFilesFromDirectoryTest, FilterLength) {
  // A 255-character filter is the longest accepted; it equals the file's own name, so only that
  // entry's path ends with it.
  const std::string accepted(255, 'f');
  dir_.WriteFile(accepted, "long name");
  EXPECT_THAT(ReadFilesFromDirectory(dir_.Path(), 0, accepted), UnorderedElementsAre("long name"));

  const std::string refused(256, 'f');
  // A 256-character filter is refused before the directory is opened: an error record and an empty
  // list.
  EXPECT_THAT(ReadFilesFromDirectory(dir_.Path(), 0, refused), IsEmpty());
  const std::string log = LogOf([&] { ReadFilesFromDirectory(dir_.Path(), 0, refused); });
  EXPECT_TRUE(Contains(log, Record("error", "File extension filter too long"))) << log;
}

TEST_F(ReadFilesFromDirectoryTest, VanishedEntryIsLoggedAndSkipped) {
  const std::string dangling = dir_.Path() + "/gone.mose";
  ASSERT_EQ(symlink((dir_.Path() + "/nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_THAT(ReadFilesFromDirectory(dir_.Path(), 0, ".mose"), UnorderedElementsAre("A", "C", "0123456789"));
  const std::string log = LogOf([&] { ReadFilesFromDirectory(dir_.Path(), 0, ".mose"); });
  // stat on the dangling link fails with ENOENT, logged as error code 2 with its text, and the
  // remaining entries are still returned.
  EXPECT_TRUE(Contains(log, Record("error", "DirectoryReader_GetNextFile: Can not read the file: " +
                                                dangling + " errorcode=2 error:No such file or directory")))
      << log;
}

TEST(ReadFilesFromDirectory, MissingOrNonDirectoryGivesEmptyList) {
  TempDir dir;
  const std::string file = dir.WriteFile("plain.mose", "content");
  // None of these opens as a directory, so even filter "*" returns nothing.
  for (const std::string& path : {dir.Path() + "/missing", file, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(ReadFilesFromDirectory(path, 0, "*"), IsEmpty());
  }
}

TEST(CheckDirectoryPermissions, DirectoryOnly) {
  TempDir dir;
  const std::string subdir = dir.MakeDir("sub");
  const std::string file = dir.WriteFile("file", "x");
  const std::string linkToDir = dir.Path() + "/link-to-dir";
  const std::string linkToFile = dir.Path() + "/link-to-file";
  const std::string dangling = dir.Path() + "/dangling";
  ASSERT_EQ(symlink(subdir.c_str(), linkToDir.c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), linkToFile.c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  // Only stat and the file type decide, so a directory with mode 0 still gives 0 below.
  ASSERT_EQ(chmod(subdir.c_str(), 0), 0);  // rights are not tested

  const struct {
    std::string path;
    int expected;
  } kCases[] = {
      {dir.Path(), 0},  {subdir, 0},    {linkToDir, 0},           {file, -1},
      {linkToFile, -1}, {dangling, -1}, {dir.Path() + "/no", -1}, {"", -1},
  };
  // Links count by their target: a link to a directory gives 0, a link to a file or to nowhere
  // gives -1.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckDirectoryPermissions(c.path), c.expected);
  }
}

TEST(RemoveFile, UnlinksOnlyFiles) {
  TempDir dir;
  const std::string file = dir.WriteFile("file", "x");
  const std::string other = dir.WriteFile("other", "y");
  const std::string subdir = dir.MakeDir("sub");
  namespace fs = std::filesystem;

  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(fs::exists(file));
  // The path is already gone, so unlink fails and the second call returns false.
  EXPECT_FALSE(RemoveFile(file));

  EXPECT_TRUE(RemoveFile(other.c_str()));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(RemoveFile(other.c_str()));

  // unlink does not remove a directory, so the call returns false and the directory stays.
  EXPECT_FALSE(RemoveFile(subdir));
  EXPECT_TRUE(fs::is_directory(subdir));
  // A null pointer returns false without calling unlink; an empty path fails inside unlink.
  EXPECT_FALSE(RemoveFile(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(RemoveFile(std::string()));
}

}  // namespace
