/*
 * Forwards every call of the platform binding to the ProcessLifecycleAdapterApiImpl created at
 * construction. Call-order rules, such as Initialize before Start and Start before IAmAlive, are
 * those of the implementation.
 */
#include "ProcessLifecycleAdapterApi.h"

#include "ProcessLifecycleAdapterApiImpl.h"

namespace process_lifecycle_adapter {

ProcessLifecycleAdapterApi::ProcessLifecycleAdapterApi()
    : impl_(std::make_unique<ProcessLifecycleAdapterApiImpl>()) {}

ProcessLifecycleAdapterApi::~ProcessLifecycleAdapterApi() = default;

void ProcessLifecycleAdapterApi::Initialize(const std::string& name) { impl_->Initialize(name); }

void ProcessLifecycleAdapterApi::Initialize(const std::string& name,
                                            ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  impl_->Initialize(name, stateCallback);
}

void ProcessLifecycleAdapterApi::Start() { impl_->Start(); }

// Returns 0 when no alive indications are to be sent; otherwise the period in units of 100 ms.
unsigned short ProcessLifecycleAdapterApi::GetIAmAliveTime() { return impl_->GetIAmAliveTime(); }

// Without a preceding Start, the implementation only logs an error and sends nothing.
void ProcessLifecycleAdapterApi::IAmAlive() { impl_->IAmAlive(); }

void ProcessLifecycleAdapterApi::Terminating() { impl_->Terminating(); }

void ProcessLifecycleAdapterApi::StateChanged(ProcessState state, unsigned int sequence) {
  impl_->StateChanged(state, sequence);
}

}  // namespace process_lifecycle_adapter
