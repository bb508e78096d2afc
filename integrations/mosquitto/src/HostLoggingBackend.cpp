// The logging back end that the query client library takes from the program hosting it. Inside the broker
// the plugin is that host, so the back end is defined here and writes into the broker's log (BrokerLog).
#include <memory>

#include "BrokerLog.h"
#include "DOZLoggingApi.h"

namespace doz_logging {

DOZLoggingApi::DOZLoggingApi() : impl_(std::make_unique<mosquitto_plenar::BrokerLog>()) {}
DOZLoggingApi::~DOZLoggingApi() = default;

void DOZLoggingApi::InitLogging(const std::string& contextId, ECSCLogLevel level) {
  impl_->InitLogging(contextId, level);
}
bool DOZLoggingApi::IsLoggingEnabled(ECSCLogLevel level) { return impl_->IsLoggingEnabled(level); }
void DOZLoggingApi::LogFatal(const std::string& message) { impl_->LogFatal(message); }
void DOZLoggingApi::LogError(const std::string& message) { impl_->LogError(message); }
void DOZLoggingApi::LogWarning(const std::string& message) { impl_->LogWarning(message); }
void DOZLoggingApi::LogInfo(const std::string& message) { impl_->LogInfo(message); }
void DOZLoggingApi::LogDebug(const std::string& message) { impl_->LogDebug(message); }
void DOZLoggingApi::LogVerbose(const std::string& message) { impl_->LogVerbose(message); }
void DOZLoggingApi::CreateLogger(const std::string& contextId) { impl_->CreateLogger(contextId); }
void DOZLoggingApi::EnableBackgroundWriting() { impl_->EnableBackgroundWriting(); }
void DOZLoggingApi::FlushLogs() { impl_->FlushLogs(); }

}  // namespace doz_logging
