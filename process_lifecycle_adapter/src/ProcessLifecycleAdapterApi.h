// The platform binding as the adapter holds it: forwards every call to the implementation it owns.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_H

#include <memory>
#include <string>

#include "ProcessLifecycleAdapterApiIf.h"

namespace process_lifecycle_adapter {

// The forward declaration keeps the platform headers out of every includer. It is also why the
// destructor is defined in the .cpp, where unique_ptr can see the complete type.
class ProcessLifecycleAdapterApiImpl;

class ProcessLifecycleAdapterApi : public ProcessLifecycleAdapterApiIf {
 public:
  ProcessLifecycleAdapterApi();
  ~ProcessLifecycleAdapterApi() override;
  // No copy or move is declared, so impl_ is set once by the constructor and is non-null for the
  // object's whole life.
  ProcessLifecycleAdapterApi(const ProcessLifecycleAdapterApi&) = delete;
  ProcessLifecycleAdapterApi& operator=(const ProcessLifecycleAdapterApi&) = delete;

  void Initialize(const std::string& name) override;
  void Initialize(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  void Start() override;
  unsigned short GetIAmAliveTime() override;
  void IAmAlive() override;
  void Terminating() override;
  void StateChanged(ProcessState state, unsigned int sequence) override;

 private:
  std::unique_ptr<ProcessLifecycleAdapterApiImpl> impl_;
};

}  // namespace process_lifecycle_adapter

#endif
