#include "AraLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>

namespace ara {
namespace log {
namespace {

struct Registry {
  std::mutex mutex;
  std::string app_id;           // guarded by mutex
  std::list<Logger> loggers;    // guarded by mutex; stable addresses
  std::atomic<int> threshold{static_cast<int>(LogLevel::kWarn)};
};

// Never destroyed: loggers are referenced by other statics and may be used by threads during exit.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

const char* LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kOff: return "off";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kVerbose: return "verbose";
  }
  return "debug";
}

std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const long millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buffer;
}

void WriteAll(const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

bool ParseLogLevel(const std::string& word, LogLevel& level) {
  static const struct {
    const char* word;
    LogLevel level;
  } kWords[] = {{"off", LogLevel::kOff},   {"fatal", LogLevel::kFatal}, {"error", LogLevel::kError},
                {"warn", LogLevel::kWarn}, {"info", LogLevel::kInfo},   {"debug", LogLevel::kDebug},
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
  Registry& registry = GetRegistry();
  LogLevel threshold = level;
  const char* override_word = std::getenv("BRIMOR_LOG_LEVEL");
  if (override_word != nullptr) {
    ParseLogLevel(override_word, threshold);
  }
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.app_id = appId;
  registry.threshold = static_cast<int>(threshold);
}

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
  std::string app_id;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    app_id = registry.app_id;
  }
  // One write per record keeps lines of concurrent threads whole.
  WriteAll(TimeStamp() + " " + app_id + " " + logger_.ContextId() + " " + LevelWord(level_) + " " + text_ + "\n");
  text_.clear();
  enabled_ = false;
}

}  // namespace log
}  // namespace ara
