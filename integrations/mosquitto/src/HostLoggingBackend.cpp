// The logging back end that the query client library takes from the program hosting it. Inside the broker
// the plugin is that host, so the back end is defined here and writes into the broker's log (BrokerLog);
// its forwarding is the shared doz_logging/src/DOZLoggingApi.cpp.
#include <memory>

#include "BrokerLog.h"
#include "DOZLoggingApi.h"

namespace doz_logging {

DOZLoggingApi::DOZLoggingApi() : impl_(std::make_unique<mosquitto_plenar::BrokerLog>()) {}

}  // namespace doz_logging
