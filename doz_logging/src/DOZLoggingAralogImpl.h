// Back end over the platform log service.
#ifndef DOZ_LOGGING_DOZ_LOGGING_ARALOG_IMPL_H
#define DOZ_LOGGING_DOZ_LOGGING_ARALOG_IMPL_H

#include <memory>

#include "DOZLogger.h"
#include "DOZLoggingIf.h"

namespace doz_logging {

class DOZLoggingAralogImpl : public DOZLoggingIf {
 public:
  DOZLoggingAralogImpl() = default;
  ~DOZLoggingAralogImpl() override = default;

  void InitLogging(const std::string& contextId, ECSCLogLevel level) override;
  bool IsLoggingEnabled(ECSCLogLevel level) override;
  void LogFatal(const std::string& message) override;
  void LogError(const std::string& message) override;
  void LogWarning(const std::string& message) override;
  void LogInfo(const std::string& message) override;
  void LogDebug(const std::string& message) override;
  void LogVerbose(const std::string& message) override;
  void CreateLogger(const std::string& contextId) override;
  void EnableBackgroundWriting() override;
  void FlushLogs() override;

 private:
  void Log(ECSCLogLevel level, const std::string& message);

  // Created once by InitLogging or CreateLogger, read afterwards by every thread without a lock: the
  // daemons initialise logging before they start any thread.
  std::unique_ptr<DOZLogger> logger_;
};

}  // namespace doz_logging

#endif
