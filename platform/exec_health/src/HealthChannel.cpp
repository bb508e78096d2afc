/*
 * Copies the client's instance name at construction and keeps no reference to the client; it logs
 * opening and closing at debug level in the PHM context.
 */
#include "HealthChannel.h"

#include "PhmLogger.h"

namespace ara {
namespace phm {

HealthChannel::HealthChannel(const Phm_client_interface& client) : instance_(client.GetInstance()) {
  internal::PhmLogger().WithLevel(log::LogLevel::kDebug)
      << "HealthChannel: opened for instance " << instance_.c_str();
}

HealthChannel::~HealthChannel() {
  internal::PhmLogger().WithLevel(log::LogLevel::kDebug)
      << "HealthChannel: closed for instance " << instance_.c_str();
}

}  // namespace phm
}  // namespace ara
