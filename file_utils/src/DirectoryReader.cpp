#include "DirectoryReader.h"

#include <cerrno>
#include <string.h>
#include <sys/stat.h>

#include "DOZLogging.h"

namespace file_utils {
namespace {

using doz_logging::DOZLogging;

const doz_logging::DOZSubLogger kLogger("DirectoryReader_GetNextFile");

// strerror_r instead of strerror: readers may run on several threads at once.
std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace

DirectoryReader::DirectoryReader(const std::string& directory)
    : directory_(directory), dir_(opendir(directory.c_str())) {}

std::string DirectoryReader::GetNextFile() const {
  if (!dir_) {
    return "";
  }
  for (;;) {
    const dirent* entry = readdir(dir_.get());
    if (entry == nullptr) {
      return "";
    }
    std::string path = directory_ + "/" + entry->d_name;
    // The entry's type saves a stat per file where the file system gives it; links and unknown types are
    // looked at, so that a link is followed as before.
    if (entry->d_type == DT_REG) return path;
    if (entry->d_type == DT_DIR) continue;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
      // The entry may have vanished since readdir, or be a dangling link.
      const int error = errno;
      DOZLogging::LogError(kLogger.SubEntry() << "Can not read the file: " << path << " errorcode=" << error
                                              << " error:" << ErrorText(error));
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      return path;
    }
  }
}

}  // namespace file_utils
