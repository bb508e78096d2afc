// Runs code in a fresh child process with logging at debug level and returns its log records as
// "<severity> <message>" (time, application and context fields removed), in order. A message with line
// breaks is one record.
// Header-only, so test_support stays free of the logging back end; users link doz_logging.
#ifndef TEST_SUPPORT_LOG_RECORDS_H
#define TEST_SUPPORT_LOG_RECORDS_H

#include <functional>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DOZLogging.h"

namespace test_support {

inline std::vector<std::string> LogRecords(const std::function<void()>& body) {
  const std::string text = test_support::RunInChild([&] {
                             unsetenv("BRIMOR_LOG_LEVEL");
                             doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kDebug);
                             body();
                           }).stderr_text;
  std::vector<std::string> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A message with line breaks continues on lines that do not start with a time stamp.
    const bool continuation = line.size() < 11 || line[4] != '-' || line[10] != 'T';
    if (continuation && !records.empty()) {
      records.back() += "\n" + line;
      continue;
    }
    std::size_t pos = 0;
    for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) {
        ++pos;
      }
    }
    records.push_back(pos == std::string::npos ? line : line.substr(pos));
  }
  return records;
}

inline std::string Error(const std::string& message) { return "error " + message; }
inline std::string Warn(const std::string& message) { return "warn " + message; }
inline std::string Info(const std::string& message) { return "info " + message; }
inline std::string Debug(const std::string& message) { return "debug " + message; }

}  // namespace test_support

#endif
