// What the lifecycle adapter asks of the daemon that owns it.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_CALLBACK_IF_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_CALLBACK_IF_H

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterCallbackIf {
 public:
  virtual ~ProcessLifecycleAdapterCallbackIf() = default;

  // The daemon must stop its work; called once, on the signal handler's thread after SIGTERM, when
  // terminating has been reported. Returns when the daemon's stop work is done.
  virtual void ProcessLifecycleAdapterTerminate() = 0;

  // 0 when the daemon is healthy; any other value ends the alive indications for good. Called on the
  // keep-alive thread before every alive indication.
  virtual int ProcessLifecycleAdapterGetHealthStatus() = 0;

  // SIGHUP: the daemon reloads what it can, on the signal handler's thread. By default it is ignored.
  virtual void ProcessLifecycleAdapterHangUp() {}
};

}  // namespace process_lifecycle_adapter

#endif
