// The daemon's manifest provisioning as one unit: configured once from the daemon's configuration, then
// started and shut down together.
#ifndef PLENAR_PROVISIONING_PROVISIONING_HANDLER_IF_H
#define PLENAR_PROVISIONING_PROVISIONING_HANDLER_IF_H

#include <memory>
#include <string>

#include "ManifestCacheIf.h"
#include "PlenarConfiguratorIf.h"
#include "ThreadHandler.h"

namespace plenar {

class ProvisioningHandlerIf {
 public:
  virtual ~ProvisioningHandlerIf() = default;

  // Runs every server, then every client. Never blocks on the network.
  virtual void Start() = 0;
  // Stops every server, then every client.
  virtual void Stop() = 0;
  // Shuts every server, then every client down (each logs it and stops).
  virtual void Shutdown() = 0;
  // Reads the provisioning settings and creates one server and one client per configured interface.
  // `name` is the daemon's instance name. False only when a port is out of range (nothing is created);
  // every other problem leaves provisioning empty and returns true. Called once, from the main thread.
  virtual bool Configure(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                         std::shared_ptr<PlenarConfiguratorIf> configurator,
                         std::shared_ptr<thread_handler::ThreadHandler> threadHandler) = 0;
};

}  // namespace plenar

#endif
