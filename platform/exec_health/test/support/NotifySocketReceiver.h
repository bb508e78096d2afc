// Test side of the service manager's notification socket: a datagram socket bound to a path or an
// abstract name ("@..."), from which the tests read what the execution and health management layer sent.
#ifndef PLATFORM_EXEC_HEALTH_TEST_NOTIFY_SOCKET_RECEIVER_H
#define PLATFORM_EXEC_HEALTH_TEST_NOTIFY_SOCKET_RECEIVER_H

#include <chrono>
#include <optional>
#include <string>

namespace platform_test {

class NotifySocketReceiver {
 public:
  // Binds to `name`: a file-system path, or an abstract name written with a leading "@".
  explicit NotifySocketReceiver(std::string name);
  ~NotifySocketReceiver();
  NotifySocketReceiver(const NotifySocketReceiver&) = delete;
  NotifySocketReceiver& operator=(const NotifySocketReceiver&) = delete;

  bool IsBound() const { return fd_ >= 0; }
  // The value for NOTIFY_SOCKET.
  const std::string& Name() const { return name_; }
  // The next datagram, or nothing when none arrives within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);
  // Skips datagrams until one equal to `wanted` arrives; false when none does within `timeout` each.
  bool WaitFor(const std::string& wanted, std::chrono::milliseconds timeout);

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace platform_test

#endif
