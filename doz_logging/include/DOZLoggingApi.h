// The process-wide logging back end: forwards every call to the platform implementation it owns.
// Exported by the daemons so that a loaded control library binds to the host's back end.
#ifndef DOZ_LOGGING_DOZ_LOGGING_API_H
#define DOZ_LOGGING_DOZ_LOGGING_API_H

#include <memory>

#include "DOZLoggingIf.h"

namespace doz_logging {

class DOZLoggingApi : public DOZLoggingIf {
 public:
  DOZLoggingApi();
  ~DOZLoggingApi() override;
  DOZLoggingApi(const DOZLoggingApi&) = delete;
  DOZLoggingApi& operator=(const DOZLoggingApi&) = delete;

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
  std::unique_ptr<DOZLoggingIf> impl_;
};

}  // namespace doz_logging

#endif
