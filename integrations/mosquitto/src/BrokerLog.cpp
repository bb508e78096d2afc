#include "BrokerLog.h"

#include <mosquitto.h>
#include <mosquitto_broker.h>

namespace mosquitto_plenar {

void BrokerLog::InitLogging(const std::string&, doz_logging::ECSCLogLevel) {}

void BrokerLog::CreateLogger(const std::string&) {}

bool BrokerLog::IsLoggingEnabled(doz_logging::ECSCLogLevel level) {
  // Failures only: the library's informational lines would cost the broker time for nothing.
  return level <= doz_logging::kWarning;
}

void BrokerLog::Write(const std::string& message) {
  mosquitto_log_printf(MOSQ_LOG_DEBUG, "plenar plugin: %s", message.c_str());
}

}  // namespace mosquitto_plenar
