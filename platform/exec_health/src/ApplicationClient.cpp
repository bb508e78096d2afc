/*
 * Reports an application state by mapping it to a log name and a service-manager datagram, sending
 * the datagram through NotifyServiceManager and logging the outcome in the EM context. A value
 * outside the enumeration never reaches the socket. A failed send falls through to one shared
 * error record that carries the reason NotifyServiceManager gave.
 */
#include "ApplicationClient.h"

#include <string>

#include "AraLog.h"
#include "ServiceManagerNotify.h"

namespace ara {
namespace exec {
namespace {

log::Logger& Logger() {
  // The logger is created on first use, and the function-local static makes that happen once even
  // with concurrent callers.
  static log::Logger& logger = log::CreateLogger("EM", "execution management");
  return logger;
}

}  // namespace

ApplicationReturnType ApplicationClient::ReportApplicationState(ApplicationState state) const {
  const char* name = nullptr;
  const char* datagram = nullptr;
  switch (state) {
    case ApplicationState::kRunning:
      name = "kRunning";
      datagram = "READY=1";
      break;
    case ApplicationState::kTerminating:
      name = "kTerminating";
      datagram = "STOPPING=1";
      break;
  }
  // Both switch arms set `name`, so it stays null only for a value cast in from outside the
  // enumeration; 7, for example, is logged as "unknown application state 7".
  if (name == nullptr) {
    const std::string text =
        "ApplicationClient: unknown application state " + std::to_string(static_cast<unsigned>(state));
    Logger().WithLevel(log::LogLevel::kError) << text.c_str();
    return ApplicationReturnType::kGeneralError;
  }

  std::string error;
  switch (internal::NotifyServiceManager(datagram, error)) {
    case internal::NotifyResult::kSent:
      Logger().WithLevel(log::LogLevel::kInfo)
          << "ApplicationClient: state " << name << " reported to the service manager";
      return ApplicationReturnType::kSuccess;
    case internal::NotifyResult::kNoServiceManager:
      Logger().WithLevel(log::LogLevel::kInfo)
          << "ApplicationClient: state " << name << " reported (no service manager)";
      return ApplicationReturnType::kSuccess;
    case internal::NotifyResult::kFailed:
      break;
  }
  Logger().WithLevel(log::LogLevel::kError)
      << "ApplicationClient: state " << name << " not delivered, " << error.c_str();
  return ApplicationReturnType::kGeneralError;
}

}  // namespace exec
}  // namespace ara
