// Alive supervision of one application. A reached checkpoint is an alive indication: it is logged, and
// sent to the service manager's notification socket as "WATCHDOG=1" when NOTIFY_SOCKET is set.
#ifndef PLATFORM_EXEC_HEALTH_SUPERVISION_ENTITY_H
#define PLATFORM_EXEC_HEALTH_SUPERVISION_ENTITY_H

#include <string>

#include "PhmClient.h"

namespace ara {
namespace phm {

class SupervisionEntity {
 public:
  // Keeps a copy of the client's instance name, not the client: the entity may outlive it.
  explicit SupervisionEntity(const Phm_client_interface& client);
  SupervisionEntity(const SupervisionEntity&) = delete;
  SupervisionEntity& operator=(const SupervisionEntity&) = delete;

  // Reports checkpoint `checkpointId` of supervision entity `supervisionEntityId`. Throws
  // std::runtime_error when NOTIFY_SOCKET names a socket that cannot be reached. Safe to call from any
  // thread.
  void CheckpointReached(unsigned short supervisionEntityId, unsigned short checkpointId);

 private:
  const std::string instance_;
};

}  // namespace phm
}  // namespace ara

#endif
