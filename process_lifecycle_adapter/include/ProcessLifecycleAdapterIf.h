// The daemon's one object for the platform's lifecycle services: execution management (state reports),
// health management (alive indications), state management (state requests and confirmations) and the
// orderly end on SIGTERM.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_IF_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_IF_H

#include <string>

#include "ProcessLifecycleAdapterCallbackIf.h"
#include "ProcessLifecycleAdapterStateCallbackIf.h"
#include "ProcessState.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterIf {
 public:
  struct ConfigParams {
    bool reportTerminating = true;  // report terminating to execution management on SIGTERM
  };

  virtual ~ProcessLifecycleAdapterIf() = default;

  // Initialize(name, callback, nullptr).
  virtual void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback) = 0;

  // Reports running, reads the health-management settings "/etc/" + name + "-phm.ini" (below BRIMOR_ROOT),
  // starts the alive indications when they are configured and, with a `stateCallback`, registers `name`
  // with state management. A non-null `callback` replaces the one given at construction. Failures are
  // logged; the daemon goes on without the service that failed. Call once, from one thread.
  virtual void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback,
                          ProcessLifecycleAdapterStateCallbackIf* stateCallback) = 0;

  // Initialize(name, nullptr, stateCallback): the callback given at construction stays.
  virtual void NotifyInit(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) = 0;

  virtual void Configure(const ConfigParams& params) = 0;

  // The daemon confirms that it entered `state` for the state-management request `sequence`. Any thread.
  virtual void StateChanged(ProcessState state, unsigned int sequence) = 0;
};

}  // namespace process_lifecycle_adapter

#endif
