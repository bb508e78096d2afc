// The lifecycle adapter a daemon creates once, with itself as callback. Forwards every operation to the
// implementation it owns; see ProcessLifecycleAdapterIf for the contract.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_H

#include <memory>
#include <string>

#include "ProcessLifecycleAdapterIf.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterImpl;

class ProcessLifecycleAdapter : public ProcessLifecycleAdapterIf {
 public:
  // Both install the SIGTERM and SIGPIPE handling at once. `callback` is not owned and must outlive this
  // object; it may be null.
  ProcessLifecycleAdapter();
  explicit ProcessLifecycleAdapter(ProcessLifecycleAdapterCallbackIf* callback);
  ~ProcessLifecycleAdapter() override;
  ProcessLifecycleAdapter(const ProcessLifecycleAdapter&) = delete;
  ProcessLifecycleAdapter& operator=(const ProcessLifecycleAdapter&) = delete;

  void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback) override;
  void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback,
                  ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  void NotifyInit(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  void Configure(const ConfigParams& params) override;
  void StateChanged(ProcessState state, unsigned int sequence) override;

 private:
  std::unique_ptr<ProcessLifecycleAdapterImpl> impl_;
};

}  // namespace process_lifecycle_adapter

#endif
