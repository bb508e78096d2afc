/*
 * Builds the storage stack once and then forwards every call to the PlenarImpl it owns, keeping no
 * other state. One PersistentFileStorage instance is shared by the capability cache, the manifest
 * cache and the implementation. The capability cache is handed to the manifest cache, and the
 * notifier goes to both the manifest cache and the implementation.
 */
#include "Plenar.h"

#include "CapabilityCache.h"
#include "ManifestCache.h"
#include "PersistentFileStorage.h"
#include "PlenarImpl.h"

namespace plenar {

using capability_query_if::ECapabilityQueryStatus;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::SecurityLevel;

Plenar::Plenar(std::shared_ptr<UpdateNotifierIf> notifier, std::shared_ptr<PlenarConfiguratorIf> configurator,
               std::shared_ptr<thread_handler::ThreadHandler> threadHandler) {
  auto storage = std::make_shared<PersistentFileStorage>();
  // The capability cache is made before the manifest cache because the manifest cache takes it as
  // an argument.
  auto capabilityCache = std::make_shared<CapabilityCache>(storage);
  // `notifier` is copied rather than moved here because the implementation needs it too;
  // `configurator` is used only here, so it is moved.
  auto manifestCache = std::make_shared<ManifestCache>(capabilityCache, std::move(configurator), storage,
                                                       notifier, threadHandler);
  impl_ = std::make_unique<PlenarImpl>(capabilityCache, manifestCache, storage, notifier);
}

// Defaulted here, where PlenarImpl is a complete type, so that the unique_ptr can delete it.
Plenar::~Plenar() = default;

void Plenar::ProcessLocalCollection(const std::string& path) { impl_->ProcessLocalCollection(path); }

bool Plenar::IsActionAllowed(const QueryAction& action) const { return impl_->IsActionAllowed(action); }

bool Plenar::IsServiceOfferingAllowed(const QueryService& service) const {
  return impl_->IsServiceOfferingAllowed(service);
}

ECapabilityQueryStatus Plenar::GetClientCapabilities(
    const capability_query_if::ClientCapability& filter,
    std::vector<capability_query_if::ClientCapability>& result) const {
  return impl_->GetClientCapabilities(filter, result);
}

ECapabilityQueryStatus Plenar::GetServerCapabilities(
    const capability_query_if::ServerCapability& filter,
    std::vector<capability_query_if::ServerCapability>& result) const {
  return impl_->GetServerCapabilities(filter, result);
}

SecurityLevel Plenar::GetSecurityLevel(const QueryService& service) const {
  return impl_->GetSecurityLevel(service);
}

std::shared_ptr<ManifestCacheIf> Plenar::GetManifestCacheIf() { return impl_->GetManifestCacheIf(); }

std::shared_ptr<const CapabilityCacheIf> Plenar::GetCapabilityCacheIf() const {
  return impl_->GetCapabilityCacheIf();
}

ReloadRecord Plenar::LastReload() const { return impl_->LastReload(); }

bool Plenar::Start() { return impl_->Start(); }

void Plenar::Stop() { impl_->Stop(); }

}  // namespace plenar
