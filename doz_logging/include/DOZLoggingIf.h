// Back-end interface of the logging facade.
#ifndef DOZ_LOGGING_DOZ_LOGGING_IF_H
#define DOZ_LOGGING_DOZ_LOGGING_IF_H

#include <string>

#include "ECSCLogLevel.h"

namespace doz_logging {

class DOZLoggingIf {
 public:
  virtual ~DOZLoggingIf() = default;
  virtual void InitLogging(const std::string& contextId, ECSCLogLevel level) = 0;
  virtual bool IsLoggingEnabled(ECSCLogLevel level) = 0;
  virtual void LogFatal(const std::string& message) = 0;
  virtual void LogError(const std::string& message) = 0;
  virtual void LogWarning(const std::string& message) = 0;
  virtual void LogInfo(const std::string& message) = 0;
  virtual void LogDebug(const std::string& message) = 0;
  virtual void LogVerbose(const std::string& message) = 0;
  virtual void CreateLogger(const std::string& contextId) = 0;
  // Messages logged from now on are written by the back end's own thread.
  virtual void EnableBackgroundWriting() = 0;
  // Returns once every message logged before the call is written.
  virtual void FlushLogs() = 0;
};

}  // namespace doz_logging

#endif
