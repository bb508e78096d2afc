// Logging back end standing in for the platform's log service on a plain Linux machine: one line per
// record on standard error with the UTC time, application and context identifier, severity and message.
// The threshold is the level given to InitLogging; the environment variable BRIMOR_LOG_LEVEL (off, fatal,
// error, warn, info, debug, verbose) overrides it.
#ifndef PLATFORM_LOG_ARA_LOG_H
#define PLATFORM_LOG_ARA_LOG_H

#include <cstdint>
#include <string>

namespace ara {
namespace log {

enum class LogLevel : uint8_t { kOff = 0, kFatal = 1, kError = 2, kWarn = 3, kInfo = 4, kDebug = 5, kVerbose = 6 };
enum class LogMode : uint8_t { kRemote = 1, kFile = 2, kConsole = 4 };

class Logger;

// Collects one record; hands it to the output when destroyed or flushed.
class LogStream {
 public:
  LogStream(const Logger& logger, LogLevel level);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& operator<<(const char* text);
  void Flush();

 private:
  const Logger& logger_;
  LogLevel level_;
  bool enabled_;
  std::string text_;
};

class Logger {
 public:
  Logger(std::string contextId, std::string contextDescription);
  bool IsLogEnabled(LogLevel level) const;
  const std::string& ContextId() const { return context_id_; }
  LogStream WithLevel(LogLevel level) const { return LogStream(*this, level); }

 private:
  std::string context_id_;
  std::string context_description_;
};

// Registers the application. May be called again; the latest identifier and level apply.
void InitLogging(const std::string& appId, const std::string& appDescription, LogLevel level, LogMode mode,
                 const std::string& directoryPath);

// Returns the logger of a context; it lives until the process ends.
Logger& CreateLogger(const std::string& contextId, const std::string& contextDescription);

// Parses a severity word as used by BRIMOR_LOG_LEVEL. Returns false for an unknown word.
bool ParseLogLevel(const std::string& word, LogLevel& level);

}  // namespace log
}  // namespace ara

#endif
