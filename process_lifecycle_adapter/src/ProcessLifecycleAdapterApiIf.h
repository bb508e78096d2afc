// The adapter's binding to the platform services: one call per platform interaction the adapter needs.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_IF_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_IF_H

#include <string>

#include "ProcessLifecycleAdapterStateCallbackIf.h"
#include "ProcessState.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterApiIf {
 public:
  virtual ~ProcessLifecycleAdapterApiIf() = default;

  // Reports running and reads the health-management settings of component `name`.
  virtual void Initialize(const std::string& name) = 0;
  // Initialize(name), then registers with state management; requests go to `stateCallback`.
  virtual void Initialize(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) = 0;
  // Opens the health-management client; called on the keep-alive thread before the first alive indication.
  virtual void Start() = 0;
  // The alive period in units of 100 ms; 0 when no alive indications are to be sent.
  virtual unsigned short GetIAmAliveTime() = 0;
  virtual void IAmAlive() = 0;
  virtual void Terminating() = 0;
  virtual void StateChanged(ProcessState state, unsigned int sequence) = 0;
};

}  // namespace process_lifecycle_adapter

#endif
