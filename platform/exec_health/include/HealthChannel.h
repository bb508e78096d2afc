// The channel through which an application could report its own health status to health management.
// Opening it is all the applications of this system do with it.
#ifndef PLATFORM_EXEC_HEALTH_HEALTH_CHANNEL_H
#define PLATFORM_EXEC_HEALTH_HEALTH_CHANNEL_H

#include <string>

#include "PhmClient.h"

namespace ara {
namespace phm {

class HealthChannel {
 public:
  explicit HealthChannel(const Phm_client_interface& client);
  ~HealthChannel();
  HealthChannel(const HealthChannel&) = delete;
  HealthChannel& operator=(const HealthChannel&) = delete;

  const std::string& GetInstance() const { return instance_; }

 private:
  const std::string instance_;
};

}  // namespace phm
}  // namespace ara

#endif
