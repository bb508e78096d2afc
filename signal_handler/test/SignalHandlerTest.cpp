/*
 * Tests SignalHandler by sending signals to its own process inside RunCheckedChild and checking
 * the returned log. TerminateProbe records how often the termination or hang-up function ran and
 * on which thread, and waits with a condition variable until a given count is reached. The cases
 * cover SIGTERM, SIGHUP with and without a hang-up function, SIGPIPE, signals arriving after the
 * thread has ended, and destruction with one handler or two.
 */
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include "CheckedChild.h"
#include "DOZLogging.h"
#include "SignalHandler.h"

namespace {

using platform_test::RunCheckedChild;
using signal_handler::SignalHandler;
using namespace std::chrono_literals;

// Removes any level override from the environment so that verbose logging, and with it every
// checked entry, takes effect.
void InitLog() {
  unsetenv("BRIMOR_LOG_LEVEL");
  doz_logging::DOZLogging::InitLogging("TEST", doz_logging::kVerbose);
}

// Counts calls of the termination function and remembers the thread that made them.
class TerminateProbe {
 public:
  // The returned function records the call count and the calling thread under the mutex and wakes
  // any waiter.
  std::function<void()> Function() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      thread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }
  // Waits at most 10 seconds; false means the count was not reached.
  bool WaitForCalls(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= calls; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;           // guarded by mutex_
  std::thread::id thread_;  // guarded by mutex_
};

size_t Find(const std::string& log, const std::string& text) {
  const size_t position = log.find(text);
  EXPECT_NE(position, std::string::npos) << "missing \"" << text << "\" in\n" << log;
  return position;
}

// The termination function runs on the handler's thread, not on the thread that sent the signal.
TEST(SignalHandler, SigtermCallsTheTerminationFunctionOnItsOwnThread) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    TerminateProbe probe;
    SignalHandler handler(probe.Function());
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(probe.WaitForCalls(1));
    EXPECT_NE(probe.Thread(), std::this_thread::get_id());
  });
  EXPECT_LT(Find(log, "SignalHandler: Signal 15 caught"), Find(log, "SignalHandler: SIGTERM received."));
  // The thread ended after the termination function returned, so the stop byte written at
  // destruction is never read or logged.
  EXPECT_EQ(log.find("STOP message received."), std::string::npos) << log;
}

TEST(SignalHandler, EachSighupCallsTheHangUpFunctionAndWithoutOneIsIgnored) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    TerminateProbe terminate;
    TerminateProbe hangUp;
    SignalHandler handler(terminate.Function(), hangUp.Function());
    kill(getpid(), SIGHUP);
    ASSERT_TRUE(hangUp.WaitForCalls(1));
    kill(getpid(), SIGHUP);
    ASSERT_TRUE(hangUp.WaitForCalls(2));
    EXPECT_EQ(terminate.Calls(), 0);
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(terminate.WaitForCalls(1));
  });
  EXPECT_LT(Find(log, "SignalHandler: SIGHUP received."), Find(log, "SignalHandler: SIGTERM received."));

  // The second run has no hang-up function: SIGHUP is logged as ignored and the process still
  // lives to handle SIGTERM.
  const std::string ignored = RunCheckedChild([] {
    InitLog();
    TerminateProbe terminate;
    SignalHandler handler(terminate.Function());
    kill(getpid(), SIGHUP);  // the process lives on: the default action would end it
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(terminate.WaitForCalls(1));
  });
  EXPECT_NE(ignored.find("SignalHandler: SIGHUP received; nothing to reload, ignored."), std::string::npos)
      << ignored;
}

TEST(SignalHandler, SigpipeIsLoggedAndIgnored) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    TerminateProbe probe;
    SignalHandler handler(probe.Function());
    // A real SIGPIPE: writing to a pipe without reader.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const char byte = 'x';
    // Writing to a pipe whose read end is closed raises a real SIGPIPE and fails with EPIPE.
    EXPECT_EQ(write(fds[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    kill(getpid(), SIGPIPE);
    // The thread still runs: a later SIGTERM is served.
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(probe.WaitForCalls(1));
    EXPECT_EQ(probe.Calls(), 1);
  });
  // All bytes pass through one pipe to one thread, so the signals are logged in the order they
  // were sent.
  EXPECT_LT(Find(log, "SignalHandler: Signal 13 caught"), Find(log, "SignalHandler: Signal 15 caught"));
}

TEST(SignalHandler, SecondSigtermHasNoEffect) {
  RunCheckedChild([] {
    InitLog();
    TerminateProbe probe;
    {
      SignalHandler handler(probe.Function());
      kill(getpid(), SIGTERM);
      ASSERT_TRUE(probe.WaitForCalls(1));
      // The thread has ended, so these bytes stay unread in the pipe without effect.
      kill(getpid(), SIGTERM);
      kill(getpid(), SIGPIPE);
    }
    // Still alive after the handler is gone: the actions stay and the pipe takes the late signal.
    kill(getpid(), SIGTERM);
    // The late SIGTERM wrote into the old pipe, which stays open; the count is still 1.
    EXPECT_EQ(probe.Calls(), 1);
  });
}

TEST(SignalHandler, DestructionStopsTheThreadWithoutTerminating) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    TerminateProbe probe;
    { SignalHandler handler(probe.Function()); }
    EXPECT_EQ(probe.Calls(), 0);
  });
  // The stop message is the byte SIGRTMIN, so it is logged like a signal before "STOP message
  // received.".
  Find(log, "SignalHandler: Signal " + std::to_string(SIGRTMIN) + " caught");
  Find(log, "SignalHandler: STOP message received.");
}

// Regression: the stop message of an older handler went to the newest pipe and stopped the wrong thread.
TEST(SignalHandler, OlderHandlerStopsOnlyItself) {
  // The newer handler takes the signals over; destroying the older one sends the stop byte to the
  // older handler's own pipe, so the newer thread still handles SIGTERM.
  RunCheckedChild([] {
    InitLog();
    TerminateProbe older_probe;
    TerminateProbe newer_probe;
    auto older = std::make_unique<SignalHandler>(older_probe.Function());
    SignalHandler newer(newer_probe.Function());
    older.reset();
    kill(getpid(), SIGTERM);
    EXPECT_TRUE(newer_probe.WaitForCalls(1));
    EXPECT_EQ(older_probe.Calls(), 0);
  });
}

}  // namespace
