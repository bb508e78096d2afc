/*
 * Provides the PHM log context, which is created once on first use and shared by Phm_client,
 * HealthChannel and SupervisionEntity. The client keeps its instance name and logs opening and
 * closing at debug level.
 */
#include "PhmClient.h"

#include "PhmLogger.h"

namespace ara {
namespace phm {
namespace internal {

log::Logger& PhmLogger() {
  static log::Logger& logger = log::CreateLogger("PHM", "platform health management");
  return logger;
}

}  // namespace internal

Phm_client::Phm_client(std::string instance) : instance_(std::move(instance)) {
  internal::PhmLogger().WithLevel(log::LogLevel::kDebug)
      << "Phm_client: opened for instance " << instance_.c_str();
}

Phm_client::~Phm_client() {
  internal::PhmLogger().WithLevel(log::LogLevel::kDebug)
      << "Phm_client: closed for instance " << instance_.c_str();
}

}  // namespace phm
}  // namespace ara
