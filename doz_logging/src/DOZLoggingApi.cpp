// The back end's forwarding, shared by every definition of it; each defines only the constructor that
// chooses its implementation (DOZLoggingApiAralog.cpp, DOZLoggingApiDefault.cpp, the broker plugin's).
#include "DOZLoggingApi.h"

namespace doz_logging {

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
