/*
 * Implements the durable file primitives with plain POSIX calls. WriteFileDurably writes a
 * dot-prefixed temporary file, flushes it, renames it over the target and flushes the directory,
 * and RemoveFileDurably unlinks and then flushes the directory. UniqueFd closes each descriptor on
 * every return path. Reason turns errno into text, so it must run directly after the call that
 * failed.
 */
#include "DurableFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace platform_storage {
namespace {

using unique_fd::UniqueFd;

// Gives for example "cannot remove /d/k: Permission denied"; nothing that may change errno can run
// between the failing call and this one.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// Flushing the directory makes a rename or unlink recorded in it survive a power cut, which
// flushing the file alone does not.
bool SyncDirectory(const std::string& directory, std::string& error) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen()) {
    error = Reason("cannot open directory", directory);
    return false;
  }
  if (::fsync(fd.Get()) != 0) {
    error = Reason("cannot flush directory", directory);
    return false;
  }
  return true;
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error
// returns false with errno kept for Reason.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

// Walks the path one "/" at a time: for "/r/per/inst" it calls mkdir on "/r", "/r/per", then
// "/r/per/inst" with `mode`. EEXIST is ignored at every step, so a file at the last step is
// rejected only by the closing stat.
bool CreateDirectories(const std::string& path, mode_t mode, std::string& error) {
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    if (prefix.empty()) continue;
    const mode_t wanted = position == std::string::npos ? mode : 0755;
    if (::mkdir(prefix.c_str(), wanted) != 0 && errno != EEXIST) {
      error = Reason("cannot create directory", prefix);
      return false;
    }
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    error = "not a directory: " + path;
    return false;
  }
  return true;
}

bool WriteFileDurably(const std::string& directory, const std::string& name, const void* data,
                      std::size_t size, std::string& error) {
  const std::string target = directory + "/" + name;
  // For name "k" this gives "<directory>/.k.tmp-XXXXXX", whose six X's mkostemp replaces; the
  // leading dot is why IsPlainName refuses such names.
  std::string temporary = directory + "/." + name + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.IsOpen()) {
    error = Reason("cannot create temporary file for", target);
    return false;
  }
  // mkostemp already uses 0600; the explicit call keeps it so whatever the libc does.
  bool written = ::fchmod(fd.Get(), 0600) == 0;
  if (!written) error = Reason("cannot set the mode of", temporary);
  if (written && !WriteAll(fd.Get(), static_cast<const unsigned char*>(data), size)) {
    error = Reason("cannot write", temporary);
    written = false;
  }
  // The data are flushed before the rename, so the target never names a file whose bytes are not
  // yet on disk.
  if (written && ::fsync(fd.Get()) != 0) {
    error = Reason("cannot flush", temporary);
    written = false;
  }
  // Close runs on every path, but its failure sets the error only when no earlier step failed, so
  // the first reason is kept.
  if (!fd.Close() && written) {
    error = Reason("cannot close", temporary);
    written = false;
  }
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = Reason("cannot rename temporary file to", target);
    written = false;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  return SyncDirectory(directory, error);
}

FileResult ReadWholeFile(const std::string& path, std::vector<unsigned char>& data, std::string& error) {
  data.clear();
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, giving kError instead of being followed.
  // fstat on the open descriptor checks the very file that is then read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.IsOpen()) {
    if (errno == ENOENT) return FileResult::kMissing;
    error = Reason("cannot open", path);
    return FileResult::kError;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "not a regular file: " + path;
    return FileResult::kError;
  }
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = Reason("cannot read", path);
      // Cleared again so that after kError the caller never holds part of a file.
      data.clear();
      return FileResult::kError;
    }
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  return FileResult::kOk;
}

FileResult RemoveFileDurably(const std::string& directory, const std::string& name, std::string& error) {
  const std::string target = directory + "/" + name;
  if (::unlink(target.c_str()) != 0) {
    if (errno == ENOENT) return FileResult::kMissing;
    error = Reason("cannot remove", target);
    return FileResult::kError;
  }
  return SyncDirectory(directory, error) ? FileResult::kOk : FileResult::kError;
}

}  // namespace platform_storage
