// Turns the configuration into one provisioning server and one client per network interface, the client
// wired to its server's first announcement, all sharing one message codec. It is the manifest cache's local
// collection listener, so that every server announces a change of the local collection at once.
//
// Threads: every operation on the daemon's main thread; no lock of its own (the listener only reads the
// server list, which is complete before it is registered). Servers and clients must be stopped (Stop or
// Shutdown) before the handler is destroyed; destruction removes the listener, then destroys the clients,
// then the servers.
#ifndef PLENAR_PROVISIONING_PROVISIONING_HANDLER_IMPL_H
#define PLENAR_PROVISIONING_PROVISIONING_HANDLER_IMPL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AnnouncementSchedule.h"
#include "DOZSubLogger.h"
#include "ProvisioningClient.h"
#include "ProvisioningHandlerIf.h"
#include "ProvisioningServer.h"

namespace plenar {

class ProvisioningHandlerImpl : public ProvisioningHandlerIf {
 public:
  // Default of "provisioning-retry-interval" when it is 0 or absent, in milliseconds.
  static constexpr unsigned int DEFAULT_RETRY_INTERVAL_MS = 200;
  static constexpr unsigned int MAX_PORT = 65535;

  // `firstAnnouncementPeriodMs`: the first period of the servers' regular announcements (tests choose a
  // long one).
  explicit ProvisioningHandlerImpl(
      uint32_t firstAnnouncementPeriodMs = AnnouncementSchedule::FIRST_PERIOD_MS);
  // The listener first, then clients before servers: a server's callback points at its client.
  ~ProvisioningHandlerImpl() override;
  ProvisioningHandlerImpl(const ProvisioningHandlerImpl&) = delete;
  ProvisioningHandlerImpl& operator=(const ProvisioningHandlerImpl&) = delete;

  void Start() override;
  void Stop() override;
  void Shutdown() override;
  bool Configure(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                 std::shared_ptr<PlenarConfiguratorIf> configurator,
                 std::shared_ptr<thread_handler::ThreadHandler> threadHandler) override;

 private:
  // The bounds of the exchange from the configuration, defaults where a key is absent or 0.
  ProvisioningLimits ReadLimits(PlenarConfiguratorIf& configurator);
  const uint32_t firstAnnouncementPeriodMs_;
  std::shared_ptr<ManifestCacheIf> cache_;  // set once the listener is registered
  std::vector<std::unique_ptr<ProvisioningServer>> servers_;
  std::vector<std::unique_ptr<ProvisioningClient>> clients_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar

#endif
