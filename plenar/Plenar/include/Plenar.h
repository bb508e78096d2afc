// The daemon core: creates the storage stack (persistent storage, capability cache, manifest cache) and
// forwards every operation to the PlenarImpl it owns. See PlenarIf for the contract.
#ifndef PLENAR_PLENAR_PLENAR_H
#define PLENAR_PLENAR_PLENAR_H

#include <memory>
#include <string>
#include <vector>

#include "PlenarConfiguratorIf.h"
#include "PlenarIf.h"
#include "ThreadHandler.h"
#include "UpdateNotifierIf.h"

namespace plenar {

class PlenarImpl;

class Plenar : public PlenarIf {
 public:
  // Creates the persistent storage, the capability cache over it, the manifest cache (which reads the
  // local domain from `configurator` and saves through `threadHandler`) and the implementation. Opens and
  // loads nothing: both caches are without a database until Start.
  Plenar(std::shared_ptr<UpdateNotifierIf> notifier, std::shared_ptr<PlenarConfiguratorIf> configurator,
         std::shared_ptr<thread_handler::ThreadHandler> threadHandler);
  ~Plenar() override;
  Plenar(const Plenar&) = delete;
  Plenar& operator=(const Plenar&) = delete;

  void ProcessLocalCollection(const std::string& path) override;
  bool IsActionAllowed(const capability_query_if::QueryAction& action) const override;
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service) const override;
  capability_query_if::ECapabilityQueryStatus GetClientCapabilities(
      const capability_query_if::ClientCapability& filter,
      std::vector<capability_query_if::ClientCapability>& result) const override;
  capability_query_if::ECapabilityQueryStatus GetServerCapabilities(
      const capability_query_if::ServerCapability& filter,
      std::vector<capability_query_if::ServerCapability>& result) const override;
  capability_query_if::SecurityLevel GetSecurityLevel(
      const capability_query_if::QueryService& service) const override;
  std::shared_ptr<ManifestCacheIf> GetManifestCacheIf() override;
  std::shared_ptr<const CapabilityCacheIf> GetCapabilityCacheIf() const override;
  ReloadRecord LastReload() const override;
  bool Start() override;
  void Stop() override;

 private:
  std::unique_ptr<PlenarImpl> impl_;
};

}  // namespace plenar

#endif
