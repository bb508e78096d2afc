// The states state management can ask a daemon to enter.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_STATE_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_STATE_H

namespace process_lifecycle_adapter {

enum class ProcessState : int {
  kOn = 1,      // normal operation
  kPrepSD = 2,  // prepare shutdown
};

}  // namespace process_lifecycle_adapter

#endif
