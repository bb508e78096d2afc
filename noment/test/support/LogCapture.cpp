/*
 * Sends standard error into an unlinked temporary file for as long as the object lives, and lets
 * tests search what was written. The constructor keeps a duplicate of the real standard error, and
 * the destructor puts it back. Text reads a fresh snapshot of the whole file each time it is
 * called, and Contains and Count search that snapshot.
 */
#include "LogCapture.h"

#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "SocketTestSupport.h"

namespace noment_test {

LogCapture::LogCapture() : savedStderr_(dup(STDERR_FILENO)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "noment-log-XXXXXX").string();
  const int created = mkstemp(pattern.data());
  // Only the reopened descriptor keeps the file, because its name is removed at once and nothing
  // is left in the temp directory after the close. If mkstemp fails, `file_` stays -1 and standard
  // error is not redirected.
  if (created >= 0) {
    close(created);
    file_ = open(pattern.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    unlink(pattern.c_str());
  }
  socket_test::InitTestLogging();
  if (file_ >= 0) dup2(file_, STDERR_FILENO);
}

LogCapture::~LogCapture() {
  doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kWarning);
  dup2(savedStderr_, STDERR_FILENO);
  close(savedStderr_);
  if (file_ >= 0) close(file_);
}

std::string LogCapture::Text() const {
  struct stat status = {};
  // Reads from offset 0 with pread, sized by fstat, so the append position of the descriptor plays
  // no part.
  if (file_ < 0 || fstat(file_, &status) != 0) return "";
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t n = pread(file_, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

bool LogCapture::Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

std::size_t LogCapture::Count(const std::string& text) const {
  const std::string all = Text();
  std::size_t count = 0;
  // The search resumes after each match, so matches never overlap: "aa" in "aaaa" counts 2.
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
    ++count;
  return count;
}

}  // namespace noment_test
