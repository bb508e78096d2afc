/*
 * Maps facade severities onto platform levels and keeps one platform logger. InitLogging first
 * sets up the platform log and then creates the logger, while CreateLogger alone skips that setup.
 * Until logger_ exists, IsLoggingEnabled answers false and Log writes nothing.
 */
#include "DOZLoggingAralogImpl.h"

#include "AraLog.h"

namespace doz_logging {
namespace {

ara::log::LogLevel ConvertLogLevel(ECSCLogLevel level) {
  switch (level) {
    case kOff: return ara::log::LogLevel::kOff;
    case kFatal: return ara::log::LogLevel::kFatal;
    case kError: return ara::log::LogLevel::kError;
    case kWarning: return ara::log::LogLevel::kWarn;
    case kInfo: return ara::log::LogLevel::kInfo;
    case kDebug: return ara::log::LogLevel::kDebug;
    case kVerbose: return ara::log::LogLevel::kVerbose;
  }
  // Reached only for a value outside the enumeration, such as an integer 9 cast to ECSCLogLevel,
  // which is logged as debug.
  return ara::log::LogLevel::kDebug;
}

}  // namespace

void DOZLoggingAralogImpl::InitLogging(const std::string& contextId, ECSCLogLevel level) {
  // The caller's level becomes the platform's default level, and records go out in remote mode.
  ara::log::InitLogging("DOZ", "Core Service Component", ConvertLogLevel(level), ara::log::LogMode::kRemote, "");
  CreateLogger(contextId);
}

void DOZLoggingAralogImpl::CreateLogger(const std::string& contextId) {
  // Only the first call creates the logger; a later identifier is ignored, so the first context
  // stays for the process lifetime.
  if (!logger_) {
    logger_ = std::make_unique<DOZLogger>(contextId);
  }
}

bool DOZLoggingAralogImpl::IsLoggingEnabled(ECSCLogLevel level) {
  // The platform logger decides by its configured level once it exists.
  return logger_ && logger_->GetLogger().IsLogEnabled(ConvertLogLevel(level));
}

void DOZLoggingAralogImpl::Log(ECSCLogLevel level, const std::string& message) {
  if (logger_) {
    // Streamed as a C string: the record ends at the first NUL character.
    logger_->GetLogger().WithLevel(ConvertLogLevel(level)) << message.c_str();
  }
}

void DOZLoggingAralogImpl::EnableBackgroundWriting() { ara::log::EnableBackgroundWriting(); }
void DOZLoggingAralogImpl::FlushLogs() { ara::log::FlushLogs(); }

void DOZLoggingAralogImpl::LogFatal(const std::string& message) { Log(kFatal, message); }
void DOZLoggingAralogImpl::LogError(const std::string& message) { Log(kError, message); }
void DOZLoggingAralogImpl::LogWarning(const std::string& message) { Log(kWarning, message); }
void DOZLoggingAralogImpl::LogInfo(const std::string& message) { Log(kInfo, message); }
void DOZLoggingAralogImpl::LogDebug(const std::string& message) { Log(kDebug, message); }
void DOZLoggingAralogImpl::LogVerbose(const std::string& message) { Log(kVerbose, message); }

}  // namespace doz_logging
