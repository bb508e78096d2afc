/*
 * Forwards each call of the public handler to one ProvisioningHandlerImpl, which it creates at
 * construction and holds in a shared pointer; Configure passes its arguments on by move, and the
 * handler keeps no state of its own.
 */
#include "ProvisioningHandler.h"

#include "ProvisioningHandlerImpl.h"

namespace plenar {

ProvisioningHandler::ProvisioningHandler() : impl_(std::make_shared<ProvisioningHandlerImpl>()) {}

ProvisioningHandler::~ProvisioningHandler() = default;

void ProvisioningHandler::Start() { impl_->Start(); }

void ProvisioningHandler::Stop() { impl_->Stop(); }

void ProvisioningHandler::Shutdown() { impl_->Shutdown(); }

bool ProvisioningHandler::Configure(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                                    std::shared_ptr<PlenarConfiguratorIf> configurator,
                                    std::shared_ptr<thread_handler::ThreadHandler> threadHandler) {
  return impl_->Configure(std::move(name), std::move(cache), std::move(configurator),
                          std::move(threadHandler));
}

}  // namespace plenar
