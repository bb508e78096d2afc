/*
 * Reads a whole file, or standard input for "-", into a string using POSIX calls, and names the
 * input for messages. ReadAll gathers bytes until end of file.
 */
#include "InputFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mosetool {

namespace {

bool ReadAll(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool ReadInput(const std::string& path, std::string& content, std::string& error) {
  content.clear();
  if (path == "-") {
    if (!ReadAll(STDIN_FILENO, content)) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // Opening a directory read-only can succeed, so a directory is refused here with a clearer
  // message. If fstat itself fails, the read goes ahead.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    error = "cannot read " + path + ": it is a directory";
    return false;
  }
  const bool ok = ReadAll(fd, content);
  // errno is saved before close, which may overwrite it.
  const int readErrno = errno;
  close(fd);
  if (!ok) {
    error = "cannot read " + path + ": " + std::strerror(readErrno);
  }
  return ok;
}

}  // namespace mosetool
