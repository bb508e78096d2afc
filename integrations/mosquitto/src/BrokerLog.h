// Log lines of the query client library, written to the broker's log at debug level. The plugin reports
// what matters itself (an outage once, each refused input), so the library's own error line for every
// failed attempt stays out of the default log.
#ifndef MOSQUITTO_PLENAR_BROKER_LOG_H
#define MOSQUITTO_PLENAR_BROKER_LOG_H

#include <string>

#include "DOZLoggingIf.h"

namespace mosquitto_plenar {

class BrokerLog : public doz_logging::DOZLoggingIf {
 public:
  void InitLogging(const std::string& contextId, doz_logging::ECSCLogLevel level) override;
  bool IsLoggingEnabled(doz_logging::ECSCLogLevel level) override;
  void LogFatal(const std::string& message) override { Write(message); }
  void LogError(const std::string& message) override { Write(message); }
  void LogWarning(const std::string& message) override { Write(message); }
  void LogInfo(const std::string& message) override { Write(message); }
  void LogDebug(const std::string& message) override { Write(message); }
  void LogVerbose(const std::string& message) override { Write(message); }
  void CreateLogger(const std::string& contextId) override;
  void EnableBackgroundWriting() override {}
  void FlushLogs() override {}

 private:
  static void Write(const std::string& message);
};

}  // namespace mosquitto_plenar

#endif
