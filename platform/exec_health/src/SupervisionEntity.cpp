/*
 * Turns each checkpoint into one "WATCHDOG=1" datagram; the two ids and the instance name appear
 * only in the log text. Only kFailed is an error: it is logged and then thrown as
 * std::runtime_error with the reason. A sent datagram and an absent service manager both end in a
 * debug "reached" record.
 */
#include "SupervisionEntity.h"

#include <stdexcept>

#include "PhmLogger.h"
#include "ServiceManagerNotify.h"

namespace ara {
namespace phm {

SupervisionEntity::SupervisionEntity(const Phm_client_interface& client) : instance_(client.GetInstance()) {}

void SupervisionEntity::CheckpointReached(unsigned short supervisionEntityId, unsigned short checkpointId) {
  const std::string what = "SupervisionEntity: checkpoint " + std::to_string(checkpointId) +
                           " of supervision entity " + std::to_string(supervisionEntityId) + " (instance " +
                           instance_ + ")";
  std::string error;
  if (ara::internal::NotifyServiceManager("WATCHDOG=1", error) == ara::internal::NotifyResult::kFailed) {
    internal::PhmLogger().WithLevel(log::LogLevel::kError) << (what + " not delivered, " + error).c_str();
    throw std::runtime_error("alive indication not delivered: " + error);
  }
  internal::PhmLogger().WithLevel(log::LogLevel::kDebug) << (what + " reached").c_str();
}

}  // namespace phm
}  // namespace ara
