// The logging back end of the client libraries when their host program brings none: records of warning
// severity and above go to standard error as "<context>: <severity>: <message>", or to a sink the host
// sets instead. A host that defines and exports doz_logging::DOZLoggingApi itself replaces this back end
// entirely (its definition comes first when the libraries are bound).
//
// The sink and the threshold are process-wide (every copy of the facade shares them); safe to change from
// any thread, also while records are written.
#ifndef DOZ_LOGGING_DOZ_DEFAULT_BACKEND_H
#define DOZ_LOGGING_DOZ_DEFAULT_BACKEND_H

#include <string>

#include "DOZLoggingIf.h"

namespace doz_logging {

// Receives one record: its severity (an ECSCLogLevel value), the message without line end, and the pointer
// given with the sink.
using DefaultLogSink = void (*)(int severity, const char* message, void* user);

// Records from now on go to `sink` (null: standard error again).
void SetDefaultLogSink(DefaultLogSink sink, void* user);
// Records above `threshold` are dropped (kOff: all). kWarning until changed.
void SetDefaultLogThreshold(ECSCLogLevel threshold);

class DOZDefaultBackend : public DOZLoggingIf {
 public:
  DOZDefaultBackend() = default;

  // Keeps the first context identifier as prefix of standard error lines; the level is not taken: a
  // library must not turn its host's standard error into a debug log.
  void InitLogging(const std::string& contextId, ECSCLogLevel level) override;
  bool IsLoggingEnabled(ECSCLogLevel level) override;
  void LogFatal(const std::string& message) override;
  void LogError(const std::string& message) override;
  void LogWarning(const std::string& message) override;
  void LogInfo(const std::string& message) override;
  void LogDebug(const std::string& message) override;
  void LogVerbose(const std::string& message) override;
  void CreateLogger(const std::string& contextId) override;
  void EnableBackgroundWriting() override {}
  void FlushLogs() override {}
};

}  // namespace doz_logging

#endif
