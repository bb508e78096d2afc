// Iterates the entries of one directory that are not directories themselves. Owns the open directory
// stream and closes it on destruction. Not copyable; an object belongs to one thread.
#ifndef FILE_UTILS_DIRECTORY_READER_H
#define FILE_UTILS_DIRECTORY_READER_H

#include <dirent.h>
#include <memory>
#include <string>

namespace file_utils {

class DirectoryReader {
 public:
  // Opens `directory`. When that fails the reader yields no entries.
  explicit DirectoryReader(const std::string& directory);
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Returns directory + "/" + name of the next entry that is not a directory (symbolic links followed;
  // regular files, devices, sockets and links to them are returned), or "" when there is none left.
  // An entry whose status cannot be read is logged and skipped.
  std::string GetNextFile() const;

 private:
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };

  std::string directory_;
  std::unique_ptr<DIR, DirCloser> dir_;  // null when opening failed
};

}  // namespace file_utils

#endif
