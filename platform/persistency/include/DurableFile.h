// Whole-file storage primitives shared by the persistency and secure storage stand-ins: a write either
// leaves the previous content or the complete new content on disk, and survives a power cut once it has
// returned. Every function reports failure with false (or kError) and a readable reason; none throws.
// Safe to call from any thread; concurrent writers of one file leave one of the written contents.
#ifndef PLATFORM_PERSISTENCY_DURABLE_FILE_H
#define PLATFORM_PERSISTENCY_DURABLE_FILE_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform_storage {

// True for a name that stays inside its directory: not empty, no "/", no "..", no NUL, and no leading
// "." (such names are reserved for the temporary files of WriteFileDurably).
bool IsPlainName(const std::string& name);

// Creates `path` and its missing parents (parents with mode 0755, `path` itself with `mode`). An
// existing directory is accepted as it is.
bool CreateDirectories(const std::string& path, mode_t mode, std::string& error);

// Replaces `directory`/`name` by `size` bytes of `data`: a temporary file in the same directory, created
// with mode 0600, written, flushed to disk, renamed over the target, then the directory flushed.
// On failure the target is unchanged and no temporary file is left behind.
bool WriteFileDurably(const std::string& directory, const std::string& name, const void* data,
                      std::size_t size, std::string& error);

enum class FileResult { kOk, kMissing, kError };

// Reads the regular file at `path` into `data` (replaced). kMissing when nothing is there; kError (with
// `error`) when it cannot be read or is not a regular file.
FileResult ReadWholeFile(const std::string& path, std::vector<unsigned char>& data, std::string& error);

// Unlinks `directory`/`name` and flushes the directory. kMissing when there was no such file.
FileResult RemoveFileDurably(const std::string& directory, const std::string& name, std::string& error);

}  // namespace platform_storage

#endif
