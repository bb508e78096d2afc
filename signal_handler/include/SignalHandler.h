// Turns SIGTERM into a call of a termination function and SIGHUP into a call of a hang-up function, on a
// thread of its own, and keeps SIGPIPE from ending the process (a SIGPIPE is only logged). The signal action
// itself only writes the signal number into a pipe; everything else happens on the handler's message thread.
#ifndef SIGNAL_HANDLER_SIGNAL_HANDLER_H
#define SIGNAL_HANDLER_SIGNAL_HANDLER_H

#include <atomic>
#include <functional>
#include <thread>

namespace signal_handler {

class SignalHandler {
 public:
  // Creates the pipe, starts the message thread and installs the signal actions for SIGTERM and SIGPIPE.
  // `onTerminate` runs on the message thread at the first SIGTERM; the thread ends after it returns, so a
  // second SIGTERM has no effect. Failures are logged; the process then keeps the signal's former action
  // or, without a pipe, never calls `onTerminate`. One handler per process: a newer one takes the signals
  // over from an older one.
  // `onHangUp` runs on the message thread at each SIGHUP until the first SIGTERM; without one, a SIGHUP is
  // logged and ignored.
  explicit SignalHandler(std::function<void()> onTerminate, std::function<void()> onHangUp = {});

  // Stops the message thread (waiting for a running `onTerminate` to return) and joins it. The signal
  // actions stay installed and the pipe stays open: a late signal still finds a valid descriptor.
  // Must not be called from `onTerminate`.
  ~SignalHandler();

  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

 private:
  static void HandleSignal(int signal);
  void HandleMessages();

  std::function<void()> on_terminate_;
  std::function<void()> on_hang_up_;
  int read_fd_ = -1;
  // This handler's own write end: the stop message must reach this handler's thread even when a newer
  // handler has taken the signals over.
  int write_fd_ = -1;
  std::atomic<bool> thread_ended_{false};
  std::thread thread_;
};

}  // namespace signal_handler

#endif
