// Reads a plain-ASCII settings file of "key=value" lines into a caller-owned map.
#ifndef INI_FILE_READER_INI_FILE_READER_IF_H
#define INI_FILE_READER_INI_FILE_READER_IF_H

#include <memory>
#include <string>
#include <unordered_map>

namespace ini_file_reader {

class IniFileReaderIf {
 public:
  virtual ~IniFileReaderIf() = default;

  // Same as ReadIniFile(path, settings, true).
  virtual long ReadIniFile(std::string path,
                           std::shared_ptr<std::unordered_map<std::string, std::string>> settings) = 0;

  // Reads the file at `path` into `settings`.
  // - `settings` empty on entry: every key of the file is added.
  // - `settings` not empty: its keys are the wanted keys and its values the defaults; only those keys take
  //   the file's values, every other key of the file is ignored.
  // The first occurrence of a key wins; section headers are skipped and do not take part in the keys.
  // With `removeWhitespace` every whitespace character of a line is deleted before it is interpreted.
  // Returns the number of lines of the file (blank, comment and section lines included), or -1 when the
  // file cannot be read, has a line of more than 2000 characters or a byte of 128 or above; after a failure
  // an empty map may hold the settings read so far, a map of wanted keys is unchanged. One log line per
  // failure, nothing thrown. A null `settings` fails with -1.
  virtual long ReadIniFile(std::string path,
                           std::shared_ptr<std::unordered_map<std::string, std::string>> settings,
                           bool removeWhitespace) = 0;
};

}  // namespace ini_file_reader

#endif
