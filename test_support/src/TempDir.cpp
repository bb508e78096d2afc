/*
 * Makes a uniquely named directory under the system temporary directory with mkdtemp, which fills
 * in the six X characters in place; if that fails Path() stays empty and the destructor removes
 * nothing. WriteFile and MakeDir join relative paths onto it, and the destructor deletes the whole
 * tree, ignoring errors.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brimor-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) {
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full.string();
}

std::string TempDir::MakeDir(const std::string& relative) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full);
  return full.string();
}

}  // namespace test_support
