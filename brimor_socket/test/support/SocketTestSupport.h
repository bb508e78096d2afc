// Helpers for tests of socket code: capturing log output, counting open descriptors, waiting for a
// condition, and knowing that a thread really sits in a blocking system call.
#ifndef BRIMOR_SOCKET_TEST_SOCKET_TEST_SUPPORT_H
#define BRIMOR_SOCKET_TEST_SOCKET_TEST_SUPPORT_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace socket_test {

// Redirects standard error (where the logging back end writes) into memory while it exists, with the
// logging threshold at verbose; afterwards the threshold is warning.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  bool Contains(const std::string& text) const;
  // Number of occurrences of `text`.
  std::size_t Count(const std::string& text) const;

 private:
  int savedStderr_;
  int memory_;
};

// Sets the logging facade to verbose level (initialising it on first use).
void InitTestLogging();

// Entries of /proc/self/fd, not counting the one used to list them.
std::size_t OpenDescriptorCount();

// Polls `condition` every millisecond until it holds or `timeout` passes; returns its last value.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// The calling thread's kernel thread ID.
pid_t CurrentThreadId();

// Kernel thread ID of this process's thread named `name` (as set with pthread_setname_np); waits for it to
// appear and returns 0 after the time-out.
pid_t FindThread(const std::string& name);

// Waits until thread `tid` of this process is blocked in the system call "poll" (or ppoll), "accept"
// (or accept4), as named by `call`. Returns false after the time-out.
bool WaitUntilBlockedIn(pid_t tid, const std::string& call);

}  // namespace socket_test

#endif
