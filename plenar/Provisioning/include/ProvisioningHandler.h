// The front of the daemon's manifest provisioning: forwards every operation to a shared
// ProvisioningHandlerImpl. Threads and ownership as there.
#ifndef PLENAR_PROVISIONING_PROVISIONING_HANDLER_H
#define PLENAR_PROVISIONING_PROVISIONING_HANDLER_H

#include <memory>
#include <string>

#include "ProvisioningHandlerIf.h"

namespace plenar {

class ProvisioningHandlerImpl;

class ProvisioningHandler : public ProvisioningHandlerIf {
 public:
  ProvisioningHandler();
  ~ProvisioningHandler() override;
  ProvisioningHandler(const ProvisioningHandler&) = delete;
  ProvisioningHandler& operator=(const ProvisioningHandler&) = delete;

  void Start() override;
  void Stop() override;
  void Shutdown() override;
  bool Configure(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                 std::shared_ptr<PlenarConfiguratorIf> configurator,
                 std::shared_ptr<thread_handler::ThreadHandler> threadHandler) override;

 private:
  std::shared_ptr<ProvisioningHandlerImpl> impl_;
};

}  // namespace plenar

#endif
