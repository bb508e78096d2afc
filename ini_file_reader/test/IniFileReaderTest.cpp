/*
 * Tests IniFileReader through the IniFileReaderIf interface: each case writes a file into a
 * per-test TempDir, reads it into a map that starts empty or holds wanted keys, and compares the
 * returned line count and the map, sorted, with the expected ones. Table rows run under
 * SCOPED_TRACE so a failure names its row, and log text is checked by searching what LogOf
 * captures for whole records built by Record.
 */
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DOZLogging.h"
#include "IniFileReader.h"
#include "TempDir.h"

namespace {

using ini_file_reader::IniFileReader;
using ini_file_reader::IniFileReaderIf;
using test_support::TempDir;
using Settings = std::unordered_map<std::string, std::string>;
// Ordered, so that a failing comparison prints readably.
using SortedSettings = std::map<std::string, std::string>;

SortedSettings Sorted(const Settings& settings) { return SortedSettings(settings.begin(), settings.end()); }

// Returns the stderr_text that test_support::RunInChild reports for body, with logging initialised
// as "TEST" at kVerbose after BRIMOR_LOG_LEVEL is unset, so the debug record of a successful read
// is written and can be matched.
std::string LogOf(const std::function<void()>& body) {
  return test_support::RunInChild([&] {
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
           body();
         })
      .stderr_text;
}

// One record from the severity word on: Record("error", "x") is " TEST error IniFileReader: x\n",
// TEST being the name given to InitLogging; it is searched with find, so what precedes it on the
// line is ignored.
std::string Record(const std::string& severity, const std::string& message) {
  return " TEST " + severity + " IniFileReader: " + message + "\n";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class IniFileReaderTest : public ::testing::Test {
 protected:
  struct Result {
    long lines;
    Settings settings;
  };

  // Writes `content` to a file and reads it through the interface into a map that starts as `initial`.
  Result Read(const std::string& content, bool removeWhitespace, Settings initial = {}) {
    const std::string path = dir_.WriteFile("settings.ini", content);
    auto settings = std::make_shared<Settings>(std::move(initial));
    const long lines = reader().ReadIniFile(path, settings, removeWhitespace);
    return {lines, *settings};
  }

  IniFileReaderIf& reader() { return reader_; }

  TempDir dir_;
  IniFileReader reader_;
};

// Each row reads into an empty map, so every key of the file is taken; a line without '=' becomes
// a key whose value is the whole line, as with "justaword" or, without whitespace removal, "   ".
TEST_F(IniFileReaderTest, ParsesLines) {
  struct Case {
    const char* name;
    std::string content;
    bool removeWhitespace;
    long lines;
    SortedSettings expected;
  };
  // Traced: "[sec]\r\nkey=value\r\n" without removal yields "[sec]\r", which ends in '\r' rather
  // than ']' and so is a setting named by itself, and "key=value\r" keeps its '\r'; with removal
  // both '\r' go first and "[sec]" is skipped as a section.
  const Case kCases[] = {
      {"plain settings", "a=1\nb=2\n", true, 2, {{"a", "1"}, {"b", "2"}}},
      {"last line without line feed", "a=1\nb=2", true, 2, {{"a", "1"}, {"b", "2"}}},
      {"empty file", "", true, 0, {}},
      {"every line counts", "\n\n# comment\n[section]\nkey=value\n", true, 5, {{"key", "value"}}},
      {"first of two keys wins", "k=first\nk=second\n", true, 2, {{"k", "first"}}},
      {"sections share one name space",
       "[one]\nk=1\n[two]\nk=2\nother=3\n",
       true,
       5,
       {{"k", "1"}, {"other", "3"}}},
      {"whitespace removed everywhere",
       "  # indented comment\n  key  =  value  \nname = two words\n\tx\t=\ty\f\v\r\n",
       true,
       4,
       {{"key", "value"}, {"name", "twowords"}, {"x", "y"}}},
      {"blank line with whitespace removal", "   \n\t\n", true, 2, {}},
      {"indented section with whitespace removal", " [ sec ] \nk=v\n", true, 2, {{"k", "v"}}},
      {"blank before key kept", " key=value\n", false, 1, {{" key", "value"}}},
      {"indented hash is no comment", "  # no comment\n", false, 1, {{"  # no comment", "  # no comment"}}},
      {"hash in first column is a comment", "# comment=1\n", false, 1, {}},
      {"blanks only line kept", "   \n", false, 1, {{"   ", "   "}}},
      {"value keeps inner blank", "name = two words\n", false, 1, {{"name ", " two words"}}},
      {"no equals sign", "justaword\n", true, 1, {{"justaword", "justaword"}}},
      {"empty key", "=value\n", true, 1, {{"", "value"}}},
      {"empty value", "key=\n", true, 1, {{"key", ""}}},
      {"only equals sign", "=\n", true, 1, {{"", ""}}},
      {"only the first equals sign splits", "a=b=c\n", true, 1, {{"a", "b=c"}}},
      {"empty section name", "[]\nk=v\n", true, 2, {{"k", "v"}}},
      {"text after the bracket is no section", "[a]b\n", true, 1, {{"[a]b", "[a]b"}}},
      {"nested brackets still a section", "[a]]\n", true, 1, {}},
      {"lone bracket is a setting", "[\n", true, 1, {{"[", "["}}},
      {"Windows line ends with whitespace removal", "[sec]\r\nkey=value\r\n", true, 2, {{"key", "value"}}},
      {"Windows line ends without whitespace removal",
       "[sec]\r\nkey=value\r\n",
       false,
       2,
       {{"[sec]\r", "[sec]\r"}, {"key", "value\r"}}},
      {"carriage return inside brackets", "[a\rb]\n", false, 1, {{"[a\rb]", "[a\rb]"}}},
      {"byte 127 is ASCII", "k=\x7f\n", true, 1, {{"k", "\x7f"}}},
  };
  // A section header needs a leading '[', a trailing ']', two or more characters and no '\r' or
  // '\n', so "[a]]" and "[]" are sections while "[", "[a]b" and "[a\rb]" become settings.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result result = Read(c.content, c.removeWhitespace);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(Sorted(result.settings), c.expected);
  }
}

// The two-argument overload removes whitespace: " a = b c " reads as "a=bc", and "  # comment"
// loses its blanks, starts with '#' and is skipped, yet still counts as a line.
TEST_F(IniFileReaderTest, TwoArgumentFormRemovesWhitespace) {
  const std::string path = dir_.WriteFile("short.ini", " a = b c \n  # comment\n");
  auto settings = std::make_shared<Settings>();
  EXPECT_EQ(reader().ReadIniFile(path, settings), 2);
  EXPECT_EQ(Sorted(*settings), (SortedSettings{{"a", "bc"}}));
}

// ReadLine fails once it holds 2000 characters and one more character other than a line feed
// arrives, so 2000 passes and 2001 fails.
TEST_F(IniFileReaderTest, LineLengthLimit) {
  const std::string longest = "k=" + std::string(1998, 'v');  // 2000 characters
  struct Case {
    const char* name;
    std::string content;
    bool removeWhitespace;
    long lines;
  };
  // The limit applies to the raw line before whitespace removal and comment detection, so 2001
  // blanks, a 2001-character comment and 2000 characters followed by '\r' all fail; the megabyte
  // without a line feed stops after 2001 characters.
  const Case kCases[] = {
      {"2000 characters", longest + "\n", true, 1},
      {"2000 characters, no line feed", longest, true, 1},
      {"2000 characters then more lines", "a=1\n" + longest + "\nb=2\n", true, 3},
      {"2001 characters", longest + "v\n", true, -1},
      {"2001 characters in a comment", "#" + longest + "\n", true, -1},
      {"2001 characters of blanks", std::string(2001, ' ') + "\n", true, -1},
      {"carriage return counts", longest + "\r\n", true, -1},
      {"long line after valid lines", "a=1\n" + longest + "vv\n", false, -1},
      {"one megabyte without line feed", std::string(1024 * 1024, 'x'), true, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result result = Read(c.content, c.removeWhitespace);
    EXPECT_EQ(result.lines, c.lines);
  }
  // A line of exactly the limit is kept whole: its value holds all 1998 'v'.
  EXPECT_EQ(Read(longest, true).settings.at("k"), std::string(1998, 'v'));
}

// HasNonAscii runs on each raw line before any interpretation, so a byte of 128 or above fails the
// read in a comment or section header too; byte 127 passes, as ParsesLines shows.
TEST_F(IniFileReaderTest, NonAsciiByteFailsTheWholeRead) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case kCases[] = {
      {"byte 128 in a value", "a=1\nb=\x80\n"},
      {"byte 255 in a key", "\xff=1\n"},
      {"inside a comment", "a=1\n# caf\xc3\xa9\n"},
      {"inside a section header", "[s\xe4]\n"},
      {"on the last line without line feed", "a=1\nb=2\n\xa0"},
  };
  for (const Case& c : kCases) {
    for (const bool removeWhitespace : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (removeWhitespace ? " with" : " without") + " whitespace removal");
      EXPECT_EQ(Read(c.content, removeWhitespace).lines, -1);
    }
  }
}

// With an empty map the reader writes straight into it: a and b, taken before the third line
// fails, remain, and d is never read.
TEST_F(IniFileReaderTest, FailureKeepsEarlierSettingsOfAnEmptyMap) {
  const Result result = Read("a=1\nb=2\nc=\x80\nd=4\n", true);
  EXPECT_EQ(result.lines, -1);
  EXPECT_EQ(Sorted(result.settings), (SortedSettings{{"a", "1"}, {"b", "2"}}));
}

// A non-empty map names the wanted keys: the file is read into a separate map and copied over only
// after a full read, so other keys are dropped, missing ones keep their defaults, and a failed
// read leaves the map as given.
TEST_F(IniFileReaderTest, WantedKeys) {
  struct Case {
    const char* name;
    std::string content;
    SortedSettings wanted;
    long lines;
    SortedSettings expected;
  };
  const Case kCases[] = {
      {"only the wanted key is taken",
       "signed-static-collection-file=/etc/collection.mose\nother-key=1\n",
       {{"signed-static-collection-file", ""}},
       2,
       {{"signed-static-collection-file", "/etc/collection.mose"}}},
      {"defaults survive",
       "a=1\n",
       {{"a", "default a"}, {"b", "default b"}},
       1,
       {{"a", "1"}, {"b", "default b"}}},
      {"first occurrence wins", "a=1\na=2\n", {{"a", "x"}}, 2, {{"a", "1"}}},
      {"file value may be empty", "a=\n", {{"a", "x"}}, 1, {{"a", ""}}},
      {"failure leaves the map unchanged", "a=1\n\x80\n", {{"a", "x"}}, -1, {{"a", "x"}}},
      {"long line leaves the map unchanged",
       "a=1\n" + std::string(2001, 'z'),
       {{"a", "x"}},
       -1,
       {{"a", "x"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result result = Read(c.content, true, Settings(c.wanted.begin(), c.wanted.end()));
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(Sorted(result.settings), c.expected);
  }
}

// A missing file, a directory and the empty path each fail with -1 in both map modes, leave both
// maps as they were, and log the strerror_r text of errno.
TEST_F(IniFileReaderTest, UnreadablePaths) {
  const std::string missing = dir_.Path() + "/missing.ini";
  // fopen on a directory succeeds, so this case fails at the first getc and takes the read-error
  // branch, which logs in the same form as a failed open.
  const std::string directory = dir_.MakeDir("dir.ini");
  const struct {
    std::string path;
    std::string error;
  } kCases[] = {
      {missing, "No such file or directory"},
      {directory, "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto empty = std::make_shared<Settings>();
    EXPECT_EQ(reader().ReadIniFile(c.path, empty), -1);
    EXPECT_TRUE(empty->empty());
    auto wanted = std::make_shared<Settings>(Settings{{"key", "default"}});
    EXPECT_EQ(reader().ReadIniFile(c.path, wanted, false), -1);
    EXPECT_EQ(Sorted(*wanted), (SortedSettings{{"key", "default"}}));

    const std::string log = LogOf([&] { IniFileReader().ReadIniFile(c.path, std::make_shared<Settings>()); });
    EXPECT_TRUE(Contains(log, Record("error", "Reading file " + c.path + " failed: " + c.error))) << log;
  }
}

// A null map is refused by both overloads before the file is opened.
TEST_F(IniFileReaderTest, NullMapIsRefused) {
  const std::string path = dir_.WriteFile("a.ini", "a=1\n");
  EXPECT_EQ(reader().ReadIniFile(path, nullptr), -1);
  EXPECT_EQ(reader().ReadIniFile(path, nullptr, false), -1);
}

TEST_F(IniFileReaderTest, Messages) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> records;
  };
  // Reads go to this path rather than WriteFile's result, so the expected records can be built
  // before the loop.
  const std::string path = dir_.Path() + "/settings.ini";
  const Case kCases[] = {
      {"success", "a=1\n", {Record("debug", "Settings read from file " + path)}},
      {"line too long",
       std::string(2001, 'a'),
       {Record("error", "Incorrect format. Line too long."), Record("error", "Error reading file " + path)}},
      {"non-ASCII",
       "a=\x80\n",
       {Record("error", "Incorrect format. Non-ASCII character in file."),
        Record("error", "Error reading file " + path)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("settings.ini", c.content);
    const std::string log = LogOf([&] { IniFileReader().ReadIniFile(path, std::make_shared<Settings>()); });
    // Each search starts after the previous match, so the records must appear in the listed order.
    std::size_t position = 0;
    for (const std::string& record : c.records) {
      const std::size_t found = log.find(record, position);
      ASSERT_NE(found, std::string::npos) << "missing in order: " << record << "\nlog:\n" << log;
      position = found + record.size();
    }
    // Two records mark a failure row, whose log must also lack the success record.
    if (c.records.size() == 2) {
      EXPECT_FALSE(Contains(log, "Settings read from file")) << log;
    }
  }
}

// Four threads share one reader, each reading its own file 50 times into a new map; a thread stops
// at the first count other than 2, so results[t] holds its last good read or stays empty and fails
// the check below.
TEST(IniFileReader, ConcurrentReadsOfDifferentMaps) {
  TempDir dir;
  IniFileReader sharedReader;  // one object for every thread
  std::vector<std::thread> threads;
  std::vector<Settings> results(4);
  for (int t = 0; t < 4; ++t) {
    const std::string path =
        dir.WriteFile("f" + std::to_string(t) + ".ini", "id=" + std::to_string(t) + "\nx = y\n");
    // t and path are copied per thread; results and sharedReader are shared, and each thread
    // writes only results[t].
    threads.emplace_back([&, t, path] {
      for (int i = 0; i < 50; ++i) {
        auto settings = std::make_shared<Settings>();
        if (sharedReader.ReadIniFile(path, settings) != 2) return;
        results[t] = *settings;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Sorted(results[t]), (SortedSettings{{"id", std::to_string(t)}, {"x", "y"}}));
  }
}

}  // namespace
