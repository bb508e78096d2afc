// What the lifecycle adapter asks of a daemon that takes part in state management.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_STATE_CALLBACK_IF_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_STATE_CALLBACK_IF_H

#include "ProcessState.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterStateCallbackIf {
 public:
  virtual ~ProcessLifecycleAdapterStateCallbackIf() = default;

  // State management asks the daemon to enter `state` for request `sequence`. Called on the platform's
  // state-management thread; the daemon confirms later with the adapter's StateChanged.
  virtual void ProcessLifecycleAdapterEnterState(ProcessState state, unsigned int sequence) = 0;
};

}  // namespace process_lifecycle_adapter

#endif
