/*
 * Forwards each call of the adapter's public class to the ProcessLifecycleAdapterImpl it owns. The
 * implementation is created in either constructor and holds all the state. Behaviour and call
 * order are therefore those of the implementation.
 */
#include "ProcessLifecycleAdapter.h"

#include "ProcessLifecycleAdapterImpl.h"

namespace process_lifecycle_adapter {

ProcessLifecycleAdapter::ProcessLifecycleAdapter() : impl_(std::make_unique<ProcessLifecycleAdapterImpl>()) {}

// The callback given here serves terminate, hang-up and health queries until a later Initialize
// passes a non-null one.
ProcessLifecycleAdapter::ProcessLifecycleAdapter(ProcessLifecycleAdapterCallbackIf* callback)
    : impl_(std::make_unique<ProcessLifecycleAdapterImpl>(callback)) {}

ProcessLifecycleAdapter::~ProcessLifecycleAdapter() = default;

void ProcessLifecycleAdapter::Initialize(const std::string& name,
                                         ProcessLifecycleAdapterCallbackIf* callback) {
  impl_->Initialize(name, callback);
}

void ProcessLifecycleAdapter::Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback,
                                         ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  impl_->Initialize(name, callback, stateCallback);
}

// Passes no daemon callback, so the one from the constructor stays in use; only the state callback
// is registered.
void ProcessLifecycleAdapter::NotifyInit(const std::string& name,
                                         ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  impl_->NotifyInit(name, stateCallback);
}

void ProcessLifecycleAdapter::Configure(const ConfigParams& params) { impl_->Configure(params); }

void ProcessLifecycleAdapter::StateChanged(ProcessState state, unsigned int sequence) {
  impl_->StateChanged(state, sequence);
}

}  // namespace process_lifecycle_adapter
