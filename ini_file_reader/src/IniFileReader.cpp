#include "IniFileReader.h"

#include <algorithm>
#include <cerrno>
#include <stdio.h>
#include <string.h>

#include "DOZLogging.h"

namespace ini_file_reader {
namespace {

using doz_logging::DOZLogging;
using Settings = std::unordered_map<std::string, std::string>;

const doz_logging::DOZSubLogger kLogger("IniFileReader");
constexpr std::size_t kMaxLineLength = 2000;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof(buffer));
}

enum class LineResult { kLine, kEnd, kTooLong, kReadError };

// Reads one line without its line feed. Stops collecting past kMaxLineLength characters, so a file
// without line feeds never ends up in memory as a whole.
LineResult ReadLine(FILE* file, std::string& line) {
  line.clear();
  for (;;) {
    const int c = getc(file);
    if (c == EOF) {
      if (ferror(file)) return LineResult::kReadError;
      return line.empty() ? LineResult::kEnd : LineResult::kLine;
    }
    if (c == '\n') return LineResult::kLine;
    if (line.size() == kMaxLineLength) return LineResult::kTooLong;
    line.push_back(static_cast<char>(c));
  }
}

bool HasNonAscii(const std::string& line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// The whitespace set of isspace() in the C locale, independent of the process locale.
bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A whole line matching "^\[.*\]" (ECMAScript): "[" ... "]" with no line terminator in between.
// Checked by hand: std::regex recurses per character and could exhaust the stack on a 2000-character line.
bool IsSectionHeader(const std::string& line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
         line.find_first_of("\r\n") == std::string::npos;
}

void AddSetting(const std::string& line, Settings& settings) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) {
    settings.emplace(line, line);
  } else {
    // emplace keeps an existing key: the first occurrence in the file wins.
    settings.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
}

long Fail(const std::string& reason, const std::string& path) {
  DOZLogging::LogError(kLogger.SubLog(reason));
  DOZLogging::LogError(kLogger.SubLog("Error reading file " + path));
  return -1;
}

}  // namespace

long IniFileReader::ReadIniFile(std::string path, std::shared_ptr<Settings> settings) {
  return ReadIniFile(std::move(path), std::move(settings), true);
}

long IniFileReader::ReadIniFile(std::string path, std::shared_ptr<Settings> settings, bool removeWhitespace) {
  if (!settings) {
    DOZLogging::LogError(kLogger.SubLog("No settings map given for file " + path));
    return -1;
  }
  const bool wantedKeysOnly = !settings->empty();
  Settings fromFile;
  Settings& target = wantedKeysOnly ? fromFile : *settings;

  const File file(fopen(path.c_str(), "re"));
  if (!file) {
    const int error = errno;
    DOZLogging::LogError(kLogger.SubLog("Reading file " + path + " failed: " + ErrorText(error)));
    return -1;
  }

  long lineCount = 0;
  std::string line;
  for (;;) {
    const LineResult result = ReadLine(file.get(), line);
    if (result == LineResult::kEnd) break;
    if (result == LineResult::kReadError) {
      // Opening a directory succeeds; reading it does not.
      const int error = errno;
      DOZLogging::LogError(kLogger.SubLog("Reading file " + path + " failed: " + ErrorText(error)));
      return -1;
    }
    if (result == LineResult::kTooLong) return Fail("Incorrect format. Line too long.", path);
    if (HasNonAscii(line)) return Fail("Incorrect format. Non-ASCII character in file.", path);

    if (removeWhitespace) {
      line.erase(std::remove_if(line.begin(), line.end(), IsWhitespace), line.end());
    }
    if (!line.empty() && line.front() != '#' && !IsSectionHeader(line)) {
      AddSetting(line, target);
    }
    ++lineCount;
  }
  DOZLogging::LogDebug(kLogger.SubLog("Settings read from file " + path));

  if (wantedKeysOnly) {
    for (auto& [key, value] : *settings) {
      const auto found = fromFile.find(key);
      if (found != fromFile.end()) value = found->second;
    }
  }
  return lineCount;
}

}  // namespace ini_file_reader
