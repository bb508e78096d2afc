// A temporary directory that is removed with its contents when the object goes out of scope.
#ifndef TEST_SUPPORT_TEMP_DIR_H
#define TEST_SUPPORT_TEMP_DIR_H

#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes `content` to Path()/relative, creating parent directories. Returns the full path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  // Creates Path()/relative with its parents. Returns the full path.
  std::string MakeDir(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace test_support

#endif
