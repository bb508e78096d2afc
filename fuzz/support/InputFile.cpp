/*
 * Backs InputFile with a memfd named by its /proc/self/fd path; Replace truncates it, then writes
 * the whole input.
 */
#include "InputFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include "FuzzCheck.h"

namespace fuzz_support {

InputFile::InputFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
  FUZZ_CHECK(fd_ >= 0);
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::~InputFile() { close(fd_); }

void InputFile::Replace(const uint8_t* data, std::size_t size) {
  // Truncating first drops any bytes a longer earlier input left past the new end.
  FUZZ_CHECK(ftruncate(fd_, 0) == 0);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace fuzz_support
