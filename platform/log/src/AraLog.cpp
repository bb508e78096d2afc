#include "AraLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "LogWriter.h"

namespace ara {
namespace log {
namespace {

// Whether standard error is the journal. The service manager sets JOURNAL_STREAM to "<device>:<inode>" of
// the stream it connects standard error to; a program whose standard error was redirected since (by a
// shell or a parent process) inherits the variable but not the stream, so the pair must match.
bool StandardErrorIsJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(value, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

struct Registry {
  std::mutex mutex;
  std::list<std::string> app_ids{""};  // guarded by mutex; every identifier set so far, stable addresses
  std::list<Logger> loggers;           // guarded by mutex; stable addresses
  // The latest identifier, read by every record without the mutex; it points into app_ids, which never
  // shrinks, so a record made while InitLogging runs still reads a whole identifier.
  std::atomic<const std::string*> app_id{&app_ids.front()};
  std::atomic<int> threshold{static_cast<int>(LogLevel::kWarn)};
  // Whether standard error is the journal; found again by InitLogging.
  std::atomic<bool> journal{StandardErrorIsJournal()};
};

// Never destroyed: loggers are referenced by other statics and may be used by threads during exit.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

const char* LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kOff:
      return "off";
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kVerbose:
      return "verbose";
  }
  return "debug";
}

// The journal's priority of each level (syslog numbers): the "<N>" a line starts with when standard error
// is the journal.
const char* JournalPrefix(LogLevel level) {
  switch (level) {
    case LogLevel::kOff:
      return "";
    case LogLevel::kFatal:
      return "<2>";
    case LogLevel::kError:
      return "<3>";
    case LogLevel::kWarn:
      return "<4>";
    case LogLevel::kInfo:
      return "<6>";
    case LogLevel::kDebug:
      return "<7>";
    case LogLevel::kVerbose:
      return "<7>";
  }
  return "<7>";
}

// A record is one line: every line break inside a message is written as the two characters "\n" (or
// "\r"), so that a reader of the log never takes the rest of a message for a record of its own.
void EscapeLineBreaks(std::string& text) {
  if (text.find_first_of("\n\r") == std::string::npos) return;
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  text.swap(escaped);
}

constexpr std::size_t kTimeStampLength = 24;  // 2024-01-31T12:34:56.789Z

// Writes `value` as exactly `width` decimal digits.
void PutDigits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The current UTC time, to the millisecond. Formatted by hand: printf would be a good part of what a queued
// record costs its caller.
void FormatTimeStamp(char (&buffer)[kTimeStampLength]) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const long millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::memcpy(buffer, "0000-00-00T00:00:00.000Z", kTimeStampLength);
  PutDigits(buffer, utc.tm_year + 1900, 4);
  PutDigits(buffer + 5, utc.tm_mon + 1, 2);
  PutDigits(buffer + 8, utc.tm_mday, 2);
  PutDigits(buffer + 11, utc.tm_hour, 2);
  PutDigits(buffer + 14, utc.tm_min, 2);
  PutDigits(buffer + 17, utc.tm_sec, 2);
  PutDigits(buffer + 20, millis, 3);
}

}  // namespace

bool ParseLogLevel(const std::string& word, LogLevel& level) {
  static const struct {
    const char* word;
    LogLevel level;
  } kWords[] = {{"off", LogLevel::kOff},        {"fatal", LogLevel::kFatal}, {"error", LogLevel::kError},
                {"warn", LogLevel::kWarn},      {"info", LogLevel::kInfo},   {"debug", LogLevel::kDebug},
                {"verbose", LogLevel::kVerbose}};
  for (const auto& entry : kWords) {
    if (word == entry.word) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

void InitLogging(const std::string& appId, const std::string& /*appDescription*/, LogLevel level,
                 LogMode /*mode*/, const std::string& /*directoryPath*/) {
  // Records made under the previous settings go out first: callers re-point standard error around this.
  FlushLogs();
  Registry& registry = GetRegistry();
  LogLevel threshold = level;
  const char* override_word = std::getenv("BRIMOR_LOG_LEVEL");
  if (override_word != nullptr) {
    ParseLogLevel(override_word, threshold);
  }
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (*registry.app_id.load() != appId) {
    registry.app_ids.push_back(appId);
    registry.app_id.store(&registry.app_ids.back());
  }
  registry.threshold = static_cast<int>(threshold);
  registry.journal = StandardErrorIsJournal();
}

void EnableBackgroundWriting() { internal::LogWriter::Instance().EnableQueue(); }

void FlushLogs() { internal::LogWriter::Instance().Flush(); }

Logger& CreateLogger(const std::string& contextId, const std::string& contextDescription) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.loggers.emplace_back(contextId, contextDescription);
  return registry.loggers.back();
}

Logger::Logger(std::string contextId, std::string contextDescription)
    : context_id_(std::move(contextId)), context_description_(std::move(contextDescription)) {}

bool Logger::IsLogEnabled(LogLevel level) const {
  return level != LogLevel::kOff && static_cast<int>(level) <= GetRegistry().threshold.load();
}

LogStream::LogStream(const Logger& logger, LogLevel level)
    : logger_(logger), level_(level), enabled_(logger.IsLogEnabled(level)) {}

LogStream::~LogStream() { Flush(); }

LogStream& LogStream::operator<<(const char* text) {
  if (enabled_ && text != nullptr) {
    text_ += text;
  }
  return *this;
}

void LogStream::Flush() {
  if (!enabled_) {
    return;
  }
  char stamp[kTimeStampLength];
  FormatTimeStamp(stamp);
  const std::string& app_id = *GetRegistry().app_id.load();
  EscapeLineBreaks(text_);
  // A fatal record is written before the call returns: the process is likely to end without exit handlers.
  // The journal keeps its own time and priority: its lines are "<N>context: message".
  if (GetRegistry().journal.load()) {
    internal::LogWriter::Instance().Write({JournalPrefix(level_), logger_.ContextId(), ": ", text_, "\n"},
                                          level_ == LogLevel::kFatal);
  } else {
    internal::LogWriter::Instance().Write({std::string_view(stamp, kTimeStampLength), " ", app_id, " ",
                                           logger_.ContextId(), " ", LevelWord(level_), " ", text_, "\n"},
                                          level_ == LogLevel::kFatal);
  }
  text_.clear();
  enabled_ = false;
}

}  // namespace log
}  // namespace ara
