// The lifecycle adapter's behaviour: reports running at initialisation, sends alive indications from its
// "keepAlive" thread, forwards state requests and confirmations, and turns SIGTERM into an orderly end
// (report terminating, then call the daemon back) and SIGHUP into the daemon's hang-up callback.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_IMPL_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_IMPL_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ProcessLifecycleAdapterApi.h"
#include "ProcessLifecycleAdapterIf.h"
#include "SignalHandler.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterImpl : public ProcessLifecycleAdapterIf {
 public:
  // Installs the signal handler; reports nothing yet. `callback` may be null and is not owned; it must
  // outlive this object.
  ProcessLifecycleAdapterImpl();
  explicit ProcessLifecycleAdapterImpl(ProcessLifecycleAdapterCallbackIf* callback);

  // Ends the alive indications, waits for a termination in progress (the daemon's terminate callback
  // included) and ends state management. Must not be called from a callback of this object.
  ~ProcessLifecycleAdapterImpl() override;

  ProcessLifecycleAdapterImpl(const ProcessLifecycleAdapterImpl&) = delete;
  ProcessLifecycleAdapterImpl& operator=(const ProcessLifecycleAdapterImpl&) = delete;

  void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback) override;
  void Initialize(const std::string& name, ProcessLifecycleAdapterCallbackIf* callback,
                  ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  void NotifyInit(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  void Configure(const ConfigParams& params) override;
  void StateChanged(ProcessState state, unsigned int sequence) override;

  // The orderly end after SIGTERM, on the signal handler's thread: reports terminating (unless configured
  // otherwise), calls the daemon's terminate callback, ends the alive indications. Does nothing once the
  // adapter has stopped running.
  void Terminate();
  // SIGHUP, on the signal handler's thread: passed on to the daemon's callback while running.
  void HangUp();

 private:
  void ProcessKeepAliveSignalling(unsigned short aliveTime);

  std::unique_ptr<ProcessLifecycleAdapterApi> api_;
  std::atomic<bool> running_{true};  // cleared under mutex_ so that the keep-alive wait wakes at once
  std::atomic<ProcessLifecycleAdapterCallbackIf*> callback_;
  std::thread keep_alive_thread_;
  std::condition_variable keep_alive_wakeup_;
  std::mutex mutex_;
  std::atomic<bool> report_terminating_{true};
  std::unique_ptr<signal_handler::SignalHandler> signal_handler_;
};

}  // namespace process_lifecycle_adapter

#endif
