#include "FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "DirectoryReader.h"
#include "UniqueFd.h"

namespace file_utils {
namespace {

using doz_logging::DOZLogging;

const doz_logging::DOZSubLogger kReadLogger("ManifestFileUtils_ReadFileIntoString");
constexpr std::size_t kMaxFilterLength = 255;

enum class ReadResult { kOk, kError, kTooBig };

// Reads until end of file, straight into `content`, which starts at `expected` + 1 bytes so that a file of
// the size its stat gave is read in one call and its end seen in the next. With a limit, reads at most one
// byte past it, so that a file that grows after its size was checked (or a stream without a size) still
// cannot exceed the limit in memory.
ReadResult ReadAll(int fd, unsigned int maxSize, std::size_t expected, std::string& content) {
  const std::size_t bound = maxSize != 0 ? std::size_t{maxSize} + 1 : std::numeric_limits<std::size_t>::max();
  // A size from stat is a hint only (a file may grow or shrink meanwhile): the first buffer stays modest.
  constexpr std::size_t kFirstBufferMax = std::size_t{16} << 20;
  // A file of known size gets exactly that much and one byte more; a stream starts at a page.
  content.resize(std::min({expected > 0 ? expected + 1 : std::size_t{4096}, bound, kFirstBufferMax}));
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(std::min(content.size() * 2, bound));
    const ssize_t n = read(fd, &content[used], content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kError;
    if (n == 0) {
      content.resize(used);
      // Texts are kept for long (a collection's manifests): what growing left unused is given back.
      if (content.capacity() - used > 4096) content.shrink_to_fit();
      return ReadResult::kOk;
    }
    used += static_cast<std::size_t>(n);
    if (maxSize != 0 && used > maxSize) return ReadResult::kTooBig;
  }
}

bool MatchesFilter(const std::string& path, const std::string& filter) {
  if (filter == "*") return true;
  return path.size() >= filter.size() &&
         path.compare(path.size() - filter.size(), filter.size(), filter) == 0;
}

}  // namespace

std::string ReadFileIntoString(const std::string& path, unsigned int maxSize) {
  // O_NONBLOCK so that a FIFO without a writer can never hang the daemon; it does not affect regular files.
  const unique_fd::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    DOZLogging::LogError(kReadLogger.SubLog("Could not read file: " + path));
    return "";
  }
  std::size_t expected = 0;
  struct stat status {};
  if (fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
    if (maxSize != 0 && static_cast<unsigned long long>(status.st_size) > maxSize) {
      DOZLogging::LogWarning(kReadLogger.SubLog("File too big: " + path));
      return "";
    }
    expected = static_cast<std::size_t>(status.st_size);
  }
  std::string content;
  switch (ReadAll(file.Get(), maxSize, expected, content)) {
    case ReadResult::kOk:
      return content;
    case ReadResult::kTooBig:
      DOZLogging::LogWarning(kReadLogger.SubLog("File too big: " + path));
      return "";
    case ReadResult::kError:
      break;
  }
  // Opening succeeded but reading did not (a directory, a vanished network file): same as unreadable.
  DOZLogging::LogError(kReadLogger.SubLog("Could not read file: " + path));
  return "";
}

std::vector<NamedFile> ReadNamedFilesFromDirectory(const std::string& directory, unsigned int maxSize,
                                                   const std::string& extensionFilter) {
  std::vector<NamedFile> files;
  if (extensionFilter.size() > kMaxFilterLength) {
    DOZLogging::LogError("File extension filter too long");
    return files;
  }
  const DirectoryReader reader(directory);
  for (std::string path = reader.GetNextFile(); !path.empty(); path = reader.GetNextFile()) {
    if (!MatchesFilter(path, extensionFilter)) continue;
    std::string content = ReadFileIntoString(path, maxSize);
    if (!content.empty()) {
      const std::string::size_type slash = path.rfind('/');
      files.push_back({slash == std::string::npos ? path : path.substr(slash + 1), std::move(content)});
    }
  }
  return files;
}

std::vector<std::string> ReadFilesFromDirectory(const std::string& directory, unsigned int maxSize,
                                                const std::string& extensionFilter) {
  std::vector<std::string> contents;
  for (NamedFile& file : ReadNamedFilesFromDirectory(directory, maxSize, extensionFilter)) {
    contents.push_back(std::move(file.content));
  }
  return contents;
}

int CheckDirectoryPermissions(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? 0 : -1;
}

bool RemoveFile(const std::string& path) { return RemoveFile(path.c_str()); }

bool RemoveFile(const char* path) { return path != nullptr && unlink(path) == 0; }

}  // namespace file_utils
