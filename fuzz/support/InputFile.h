// The fuzz input as a file for readers that take a path: a memory file (memfd) named by its
// /proc/self/fd path, rewritten for every input, so that no input touches the disk or outlives the process.
#ifndef FUZZ_SUPPORT_INPUT_FILE_H
#define FUZZ_SUPPORT_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

class InputFile {
 public:
  // Aborts when no memory file can be made: every input would otherwise be tested against nothing.
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Makes the file hold exactly `data`; aborts when it cannot.
  void Replace(const uint8_t* data, std::size_t size);
  // A path that opens the file afresh, at offset 0.
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace fuzz_support

#endif
