/*
 * Drives the adapter across three threads: the daemon's, the "keepAlive" thread and the signal
 * handler's. The constructor makes the platform binding and the signal handler. Initialize
 * registers with the platform and, when the settings give a non-zero alive period, starts the
 * keep-alive thread. The signal handler's thread calls Terminate and HangUp. running_ is shared by
 * all of them; clearing it under mutex_ and notifying keep_alive_wakeup_ ends the keep-alive wait
 * at once. The destructor stops the keep-alive thread, then the signal handler, and only then
 * releases the binding.
 */
#include "ProcessLifecycleAdapterImpl.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

#include "DOZLogging.h"

namespace process_lifecycle_adapter {
namespace {

using doz_logging::DOZLogging;

const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("ProcessLifecycleAdapter");
  return logger;
}

}  // namespace

ProcessLifecycleAdapterImpl::ProcessLifecycleAdapterImpl() : ProcessLifecycleAdapterImpl(nullptr) {}

ProcessLifecycleAdapterImpl::ProcessLifecycleAdapterImpl(ProcessLifecycleAdapterCallbackIf* callback)
    // The binding exists before the signal handler, so that a SIGTERM at once finds it.
    : api_(std::make_unique<ProcessLifecycleAdapterApi>()), callback_(callback) {
  signal_handler_ =
      std::make_unique<signal_handler::SignalHandler>([this] { Terminate(); }, [this] { HangUp(); });
}

ProcessLifecycleAdapterImpl::~ProcessLifecycleAdapterImpl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  keep_alive_wakeup_.notify_all();
  if (keep_alive_thread_.joinable()) keep_alive_thread_.join();
  // Joins the message thread: a termination in progress still has its callback and binding.
  signal_handler_.reset();
  callback_ = nullptr;
  api_.reset();
}

void ProcessLifecycleAdapterImpl::Initialize(const std::string& name,
                                             ProcessLifecycleAdapterCallbackIf* callback) {
  Initialize(name, callback, nullptr);
}

void ProcessLifecycleAdapterImpl::NotifyInit(const std::string& name,
                                             ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  Initialize(name, nullptr, stateCallback);
}

void ProcessLifecycleAdapterImpl::Initialize(const std::string& name,
                                             ProcessLifecycleAdapterCallbackIf* callback,
                                             ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  // A null state callback skips registration with state management, so state requests never reach
  // this daemon.
  if (stateCallback == nullptr) {
    api_->Initialize(name);
  } else {
    api_->Initialize(name, stateCallback);
  }
  // A null callback keeps the earlier one, so NotifyInit after construction with a callback still
  // has terminate and health callbacks.
  if (callback != nullptr) callback_ = callback;

  const unsigned short alive_time = api_->GetIAmAliveTime();
  DOZLogging::LogDebug(Logger().SubEntry() << "ProcessKeepAliveSignalling, aliveTime =" << alive_time);
  // A zero period, from missing or invalid settings, means no keep-alive thread, and Start is
  // never called.
  if (alive_time == 0) return;
  if (keep_alive_thread_.joinable()) {
    // A second initialisation keeps the alive indications that already run.
    DOZLogging::LogWarning(Logger().SubLog("Keep-alive thread already running"));
    return;
  }
  try {
    keep_alive_thread_ =
        std::thread(&ProcessLifecycleAdapterImpl::ProcessKeepAliveSignalling, this, alive_time);
    pthread_setname_np(keep_alive_thread_.native_handle(), "keepAlive");
  } catch (const std::system_error& error) {
    DOZLogging::LogError(Logger().SubEntry() << "Failed to start the keep-alive thread: " << error.what());
  }
}

void ProcessLifecycleAdapterImpl::Configure(const ConfigParams& params) {
  // Read by Terminate, so it only affects terminations that start after this call.
  report_terminating_ = params.reportTerminating;
}

void ProcessLifecycleAdapterImpl::StateChanged(ProcessState state, unsigned int sequence) {
  api_->StateChanged(state, sequence);
}

void ProcessLifecycleAdapterImpl::ProcessKeepAliveSignalling(unsigned short aliveTime) {
  // Start runs on this thread before the first IAmAlive, as the binding requires. The period is
  // 100 ms times aliveTime; for example, 5 gives 500 ms.
  api_->Start();
  const auto period = std::chrono::milliseconds(100) * aliveTime;
  while (running_) {
    ProcessLifecycleAdapterCallbackIf* callback = callback_;
    // Without a daemon callback there is no health to ask, and no alive indication is sent either.
    if (callback != nullptr) {
      // An unhealthy daemon stops reporting; health management then notices the missing checkpoints.
      if (callback->ProcessLifecycleAdapterGetHealthStatus() != 0) return;
      DOZLogging::LogDebug(Logger().SubLog("ProcessKeepAliveSignalling, call IAmAlive()"));
      api_->IAmAlive();
    }
    // The wait is bounded by an absolute deadline and the running_ predicate. Spurious wakeups
    // therefore neither shorten nor lengthen the period, and clearing running_ ends it at once.
    const auto deadline = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(mutex_);
    keep_alive_wakeup_.wait_until(lock, deadline, [this] { return !running_; });
  }
}

void ProcessLifecycleAdapterImpl::HangUp() {
  ProcessLifecycleAdapterCallbackIf* callback = callback_;
  // Ignored once Terminate or the destructor has cleared running_.
  if (running_ && callback != nullptr) callback->ProcessLifecycleAdapterHangUp();
}

void ProcessLifecycleAdapterImpl::Terminate() {
  DOZLogging::LogDebug(Logger().SubLog("ProcessLifecycleAdapterImpl::Terminate"));
  if (!running_) return;
  // The terminating report goes out before the daemon's callback. Alive indications keep running
  // until running_ is cleared after that callback returns.
  if (report_terminating_) {
    if (api_) {
      api_->Terminating();
    } else {
      DOZLogging::LogWarning(Logger().SubLog("Cannot notify Terminating, adapter not instantiated"));
    }
  }
  ProcessLifecycleAdapterCallbackIf* callback = callback_;
  if (callback != nullptr) callback->ProcessLifecycleAdapterTerminate();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  keep_alive_wakeup_.notify_all();
}

}  // namespace process_lifecycle_adapter
