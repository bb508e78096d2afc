// Static logging facade of every deliverable. Messages are dropped until InitLogging (or CreateLogger) has
// run; the first context identifier of the process stays for its lifetime. Safe to call from any thread.
#ifndef DOZ_LOGGING_DOZ_LOGGING_H
#define DOZ_LOGGING_DOZ_LOGGING_H

#include <string>

#include "DOZLogEntry.h"
#include "DOZSubLogger.h"
#include "ECSCLogLevel.h"

namespace doz_logging {

class DOZLogging {
 public:
  DOZLogging() = delete;

  // Same as InitLogging(contextId, kDebug).
  static void InitLogging(const std::string& contextId);
  static void InitLogging(const std::string& contextId, ECSCLogLevel level);
  static void CreateLogger(const std::string& contextId);

  // From now on messages are queued and written by the back end's own thread, so that logging costs the
  // caller no system call; by default the caller writes each message itself. For the start of a daemon's
  // main, which must then call FlushLogs before it ends with _exit.
  static void EnableBackgroundWriting();
  // Returns once every message logged before the call is written; for the end of a program.
  static void FlushLogs();

  // Whether a record of `level` would be written: lets callers skip building a message nobody reads.
  static bool IsEnabled(ECSCLogLevel level);

  static void LogFatal(const std::string& message);
  static void LogError(const std::string& message);
  static void LogWarning(const std::string& message);
  static void LogInfo(const std::string& message);
  static void LogDebug(const std::string& message);
  static void LogVerbose(const std::string& message);

  // Plain string literals would be ambiguous between the two forms above.
  static void LogFatal(const char* message) { LogFatal(std::string(message)); }
  static void LogError(const char* message) { LogError(std::string(message)); }
  static void LogWarning(const char* message) { LogWarning(std::string(message)); }
  static void LogInfo(const char* message) { LogInfo(std::string(message)); }
  static void LogDebug(const char* message) { LogDebug(std::string(message)); }
  static void LogVerbose(const char* message) { LogVerbose(std::string(message)); }

  static void LogFatal(const DOZLogEntry& entry) { LogFatal(entry.Get()); }
  static void LogError(const DOZLogEntry& entry) { LogError(entry.Get()); }
  static void LogWarning(const DOZLogEntry& entry) { LogWarning(entry.Get()); }
  static void LogInfo(const DOZLogEntry& entry) { LogInfo(entry.Get()); }
  static void LogDebug(const DOZLogEntry& entry) { LogDebug(entry.Get()); }
  static void LogVerbose(const DOZLogEntry& entry) { LogVerbose(entry.Get()); }
};

}  // namespace doz_logging

#endif
