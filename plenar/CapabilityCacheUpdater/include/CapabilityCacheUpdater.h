// The capability cache updater over a CapabilityCacheIf. Messages begin with "CapabilityCache: ".
//
// Threads: one thread at a time per updater; several updaters may work on the same cache. An update is
// several cache operations run as one step of the cache: when one fails, none of them remains.
#ifndef PLENAR_CAPABILITY_CACHE_UPDATER_CAPABILITY_CACHE_UPDATER_H
#define PLENAR_CAPABILITY_CACHE_UPDATER_CAPABILITY_CACHE_UPDATER_H

#include <memory>
#include <string>
#include <vector>

#include "CapabilityCacheIf.h"
#include "CapabilityCacheUpdaterIf.h"
#include "DOZSubLogger.h"
#include "ManifestCapabilities.h"

namespace plenar {

class CapabilityCacheUpdater : public CapabilityCacheUpdaterIf {
 public:
  explicit CapabilityCacheUpdater(std::shared_ptr<CapabilityCacheIf> cache);
  ~CapabilityCacheUpdater() override = default;
  CapabilityCacheUpdater(const CapabilityCacheUpdater&) = delete;
  CapabilityCacheUpdater& operator=(const CapabilityCacheUpdater&) = delete;

  int AddApplicationCapabilities(const ManifestInfo& manifest, bool update) override;
  int UpdateApplicationCapabilities(const ManifestInfo& manifest) override;
  bool RemoveApplicationCapabilities(const std::string& fqn) override;

 private:
  // Everything a manifest contributes, read before the cache is touched.
  struct Content {
    std::string fqn;
    std::string domain;
    std::vector<std::string> addresses;
    std::vector<ServerCapability> servers;
    std::vector<ClientCapability> clients;
    bool valid = true;
  };

  Content Read(ManifestParser& parser) const;
  // Appends the manifest's services; false on an invalid one.
  bool ReadServices(ManifestParser& parser, Content& content) const;
  // Appends the manifest's client capabilities; false on an invalid one.
  bool ReadActions(ManifestParser& parser, Content& content) const;
  int Write(const Content& content);

  std::shared_ptr<CapabilityCacheIf> cache_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar

#endif
