// Whole-file and whole-directory reads used for configuration files, manifest collections and the static
// alias collection. Paths are used exactly as given; callers map them below BRIMOR_ROOT themselves.
// Nothing here throws: every failure is one log line and an empty result, -1 or false. All functions are
// re-entrant.
#ifndef FILE_UTILS_FILE_UTILS_H
#define FILE_UTILS_FILE_UTILS_H

#include <string>
#include <vector>

namespace file_utils {

// Returns the whole content of the file at `path`, byte for byte. `maxSize` 0 means no limit; otherwise a
// file of more than `maxSize` bytes is refused (a file of exactly `maxSize` bytes is read).
// Failure (cannot open or read, e.g. missing file or a directory): logs an error and returns "".
// Too big: logs a warning and returns "". An empty file gives "" without any message.
std::string ReadFileIntoString(const std::string& path, unsigned int maxSize);

// Returns the contents (not the names) of the non-directory entries of `directory` whose full path ends
// with `extensionFilter` (byte-wise, case-sensitive; "*" and "" match every entry), in the order the
// directory yields them. Files that read as "" (empty, unreadable, over `maxSize`) are left out.
// A filter of 256 characters or more logs an error and returns an empty list.
std::vector<std::string> ReadFilesFromDirectory(const std::string& directory, unsigned int maxSize,
                                                const std::string& extensionFilter);

// A file of a directory read whole: its name within the directory and its content.
struct NamedFile {
  std::string name;
  std::string content;
};

// ReadFilesFromDirectory with each content's file name.
std::vector<NamedFile> ReadNamedFilesFromDirectory(const std::string& directory, unsigned int maxSize,
                                                   const std::string& extensionFilter);

// Returns 0 when `path` exists and is a directory (symbolic links followed), -1 otherwise. Access rights
// are not tested.
int CheckDirectoryPermissions(const std::string& path);

// Unlinks the file at `path`; returns true when it was removed. A null `path` returns false.
bool RemoveFile(const std::string& path);
bool RemoveFile(const char* path);

}  // namespace file_utils

#endif
