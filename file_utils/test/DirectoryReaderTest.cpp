/*
 * Checks DirectoryReader against a temporary directory holding one entry of each kind: a regular
 * file, a file inside a sub-directory, links to a file and to a directory, a FIFO and a bound Unix
 * socket. Paths are compared unordered, because entries come in the order the directory yields
 * them.
 */
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "DirectoryReader.h"
#include "TempDir.h"

namespace {

using file_utils::DirectoryReader;
using test_support::TempDir;
using ::testing::UnorderedElementsAre;

// Collects results until the first empty string, which marks the end of the entries.
std::vector<std::string> AllEntries(const DirectoryReader& reader) {
  std::vector<std::string> entries;
  for (std::string path = reader.GetNextFile(); !path.empty(); path = reader.GetNextFile()) {
    entries.push_back(path);
  }
  return entries;
}

TEST(DirectoryReader, YieldsEveryNonDirectoryEntryWithFullPath) {
  TempDir dir;
  const std::string root = dir.Path();
  dir.WriteFile("file.txt", "x");
  dir.WriteFile("sub/nested.txt", "not listed");
  ASSERT_EQ(symlink((root + "/file.txt").c_str(), (root + "/link-to-file").c_str()), 0);
  // The reader follows this link and finds a directory, so the link is left out like the
  // sub-directory itself.
  ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = root + "/sock";
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding creates the socket file, which stays after close, so the reader lists it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(sock);

  const DirectoryReader reader(root);
  EXPECT_THAT(AllEntries(reader), UnorderedElementsAre(root + "/file.txt", root + "/link-to-file",
                                                       root + "/fifo", root + "/sock"));
  // The end stays the end.
  EXPECT_EQ(reader.GetNextFile(), "");
}

TEST(DirectoryReader, EmptyDirectoryAndFailedOpenYieldNothing) {
  TempDir dir;
  const std::string file = dir.WriteFile("file", "x");
  dir.MakeDir("empty/child-dir");
  // The "empty" directory's only entry is a sub-directory; a missing path, a plain file and an
  // empty path fail to open; all four yield nothing.
  for (const std::string& path : {dir.Path() + "/empty", dir.Path() + "/missing", file, std::string()}) {
    SCOPED_TRACE(path);
    const DirectoryReader reader(path);
    EXPECT_EQ(reader.GetNextFile(), "");
  }
}

TEST(DirectoryReader, PathIsDirectoryAsGivenPlusName) {
  TempDir dir;
  dir.WriteFile("f", "x");
  const DirectoryReader reader(dir.Path() + "/");
  // The path is joined as given, so a trailing slash gives a double slash.
  EXPECT_EQ(reader.GetNextFile(), dir.Path() + "//f");
  EXPECT_EQ(reader.GetNextFile(), "");
}

}  // namespace
