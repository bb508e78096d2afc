// Logging back end standing in for the platform's log service on a plain Linux machine: one line per
// record on standard error with the UTC time, application and context identifier, severity and message.
// A line break inside a message is written as "\n" (a carriage return as "\r"), so a record never spans
// lines. When standard error is the journal (JOURNAL_STREAM names its device and inode), each line is the
// journal's priority prefix ("<2>" fatal, "<3>" error, "<4>" warn, "<6>" info, "<7>" debug and verbose),
// the context identifier, ": " and the message: the journal keeps its own time and priority.
// The threshold is the level given to InitLogging; the environment variable BRIMOR_LOG_LEVEL (off, fatal,
// error, warn, info, debug, verbose) overrides it.
// By default the caller writes each record itself, so standard error is always up to date with the program.
// A program that calls EnableBackgroundWriting (the daemons do) has its records queued and written in
// batches by the back end's own thread, started by the first record, so that a record costs its caller no
// system call. None is dropped: a caller waits while the queue is full. Everything queued is written at exit
// (return from main or exit()) and by FlushLogs; records made after that, and every record of a process
// made by fork, are written by their caller at once.
#ifndef PLATFORM_LOG_ARA_LOG_H
#define PLATFORM_LOG_ARA_LOG_H

#include <cstdint>
#include <string>

namespace ara {
namespace log {

enum class LogLevel : uint8_t {
  kOff = 0,
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kDebug = 5,
  kVerbose = 6
};
enum class LogMode : uint8_t { kRemote = 1, kFile = 2, kConsole = 4 };

class Logger;

// Collects one record; hands it to the output when destroyed or flushed. A fatal record is written before
// that returns.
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

// Registers the application. May be called again; the latest identifier and level apply to records made
// after the call, and the records made before it are written first.
void InitLogging(const std::string& appId, const std::string& appDescription, LogLevel level, LogMode mode,
                 const std::string& directoryPath);

// Queues the records made from now on for the back end's own thread. Meant for the start of main; a program
// that ends with _exit must call FlushLogs first.
void EnableBackgroundWriting();

// Returns once every record this process made before the call is written. Safe to call from any thread.
void FlushLogs();

// Returns the logger of a context; it lives until the process ends.
Logger& CreateLogger(const std::string& contextId, const std::string& contextDescription);

// Parses a severity word as used by BRIMOR_LOG_LEVEL. Returns false for an unknown word.
bool ParseLogLevel(const std::string& word, LogLevel& level);

}  // namespace log
}  // namespace ara

#endif
