// The settings-file reader of both daemons and the control library. Stateless: one object may read any
// number of files, and concurrent calls with different maps are safe.
#ifndef INI_FILE_READER_INI_FILE_READER_H
#define INI_FILE_READER_INI_FILE_READER_H

#include "IniFileReaderIf.h"

namespace ini_file_reader {

class IniFileReader : public IniFileReaderIf {
 public:
  long ReadIniFile(std::string path,
                   std::shared_ptr<std::unordered_map<std::string, std::string>> settings) override;
  long ReadIniFile(std::string path, std::shared_ptr<std::unordered_map<std::string, std::string>> settings,
                   bool removeWhitespace) override;
};

}  // namespace ini_file_reader

#endif
