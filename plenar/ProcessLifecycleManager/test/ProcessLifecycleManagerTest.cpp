/*
 * Runs the lifecycle manager inside forked children, each with its own root directory and notify
 * socket. Each test then checks two things: the calls recorded by the query-handler and cache
 * fakes, and the confirmations found in the child's log output. The tests start and end saves
 * themselves, so that state requests land before, during or after a save. The signal tests drive
 * the real adapter, which answers SIGUSR1, SIGUSR2 and SIGTERM on its own thread. Because of that
 * thread, those tests wait for recorded events before sending the next signal.
 */
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CheckedChild.h"
#include "DOZLogging.h"
#include "LifecycleFakes.h"
#include "NotifySocketReceiver.h"
#include "ProcessLifecycleManager.h"
#include "TempDir.h"

namespace plenar {
namespace {

using platform_test::RunCheckedChild;
using process_lifecycle_adapter::ProcessState;
using namespace std::chrono_literals;

// One daemon in a forked child: a private root, the service manager's socket, the fakes and the manager.
class Daemon {
 public:
  explicit Daemon(const std::string& phmSettings = "") {
    unsetenv("BRIMOR_LOG_LEVEL");
    // Verbose level, because several tests look for verbose lines in the child's log.
    doz_logging::DOZLogging::InitLogging("PLxx", doz_logging::kVerbose);
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    // Written under the private root that BRIMOR_ROOT names, before the manager is built.
    if (!phmSettings.empty()) root_.WriteFile("etc/plenar-phm.ini", phmSettings);
    receiver_ = std::make_unique<platform_test::NotifySocketReceiver>(root_.Path() + "/notify.sock");
    // Points the platform's notifications at the receiver before Initialize sends READY.
    setenv("NOTIFY_SOCKET", receiver_->Name().c_str(), 1);
    cache_ = std::make_shared<FakeManifestCache>(events_);
    manager_ = std::make_unique<ProcessLifecycleManager>(query_handler_, cache_);
  }
  // The manager goes first, while the cache it calls still exists. After DestroyManager the reset
  // finds an empty pointer and does nothing.
  ~Daemon() {
    manager_.reset();
    cache_.reset();
  }

  ProcessLifecycleManager& Manager() { return *manager_; }
  FakeManifestCache& Cache() { return *cache_; }
  EventLog& Events() { return events_; }
  platform_test::NotifySocketReceiver& Receiver() { return *receiver_; }
  void DestroyManager() { manager_.reset(); }

 private:
  // Declared first so that it is destroyed last, after the socket and everything else that lives
  // under it.
  test_support::TempDir root_;
  std::unique_ptr<platform_test::NotifySocketReceiver> receiver_;
  // Declared before the fakes that keep references to it, so it outlives them.
  EventLog events_;
  FakeQueryHandler query_handler_{events_};
  std::shared_ptr<FakeManifestCache> cache_;
  std::unique_ptr<ProcessLifecycleManager> manager_;
};

size_t Occurrences(const std::string& log, const std::string& text) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Start of the platform's log line for each confirmation; the tests append the state name and
// sequence.
const std::string kConfirmed = "SM info ComponentClient: component plenar confirmed state ";

TEST(ProcessLifecycleManager, InitializeRegistersPlenarWithThePlatform) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon(
        "instance-id=plenar\nsupervision-entity-id=3\ncheckpoint-id=4\nsupervision-cycle=2\n"
        "expected-alive-indications=2\n");
    EXPECT_EQ(daemon.Manager().ProcessLifecycleAdapterGetHealthStatus(), 0);
    daemon.Manager().Initialize();
    EXPECT_EQ(daemon.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    // The two WATCHDOG messages follow from the alive indications configured above.
    EXPECT_EQ(daemon.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
    EXPECT_EQ(daemon.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
  });
  EXPECT_NE(log.find("/etc/plenar-phm.ini"), std::string::npos) << log;
  EXPECT_NE(log.find("SM debug ComponentClient: component plenar registered"), std::string::npos) << log;
  EXPECT_NE(log.find("supervision id=3, checkpoint id=4"), std::string::npos) << log;
}

TEST(ProcessLifecycleManager, PrepareShutdownWithoutSaveIsConfirmedAtOnce) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    // No save runs, so the fake answers ready and the confirmation is sent within this call.
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    EXPECT_EQ(daemon.Events().Events(), std::vector<std::string>{"PrepareForShutdown:ready"});
  });
  EXPECT_NE(log.find("PLxx info ProcessLifecycleManager: ProcessLifecycleManager state request: 2"),
            std::string::npos)
      << log;
  EXPECT_EQ(Occurrences(log, kConfirmed), 1u) << log;
  EXPECT_NE(log.find(kConfirmed + "kPrepSD, sequence 5"), std::string::npos) << log;
}

TEST(ProcessLifecycleManager, RequestsDuringASaveAreConfirmedOnceWithTheNewestSequence) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    daemon.Cache().BeginSave();
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    // Only replaces the pending sequence 5 with 6; the cache is not asked a second time.
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 6);
    doz_logging::DOZLogging::LogInfo("test: save ends");
    // The save thread calls `done`, which runs ReadyForShutdown and confirms sequence 6.
    daemon.Cache().FinishSave();
    // The cache was asked once; its end confirmed the pending request.
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"PrepareForShutdown:busy", "done"}));
    // Pending is already -1, so this returns before its notify line; the test counts that line
    // once.
    daemon.Manager().ReadyForShutdown();  // nothing pending any more
  });
  EXPECT_EQ(Occurrences(log, kConfirmed), 1u) << log;
  const size_t save_ends = log.find("test: save ends");
  const size_t confirmed = log.find(kConfirmed + "kPrepSD, sequence 6");
  ASSERT_NE(confirmed, std::string::npos) << log;
  // The confirmation is logged only after the save ends, not when the requests arrive.
  EXPECT_LT(save_ends, confirmed) << log;
  EXPECT_EQ(Occurrences(log, "ProcessLifecycleManager::ReadyForShutdown notify PrepSD state"), 1u) << log;
}

TEST(ProcessLifecycleManager, NormalOperationCancelsAPendingPrepareShutdown) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    daemon.Cache().BeginSave();
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    // Clears the pending sequence and makes the cache drop `done` before the save ends.
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kOn, 7);
    daemon.Cache().FinishSave();
    daemon.Manager().ReadyForShutdown();
    // Resume dropped the cache's `done`: the end of the save reports nothing.
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"PrepareForShutdown:busy", "Resume"}));
  });
  EXPECT_EQ(Occurrences(log, kConfirmed), 1u) << log;
  EXPECT_NE(log.find(kConfirmed + "kOn, sequence 7"), std::string::npos) << log;
}

// Regression: normal operation arriving while the ending save calls back deadlocked when the manager
// held its lock across Resume, which waits for the save thread's callback to return.
TEST(ProcessLifecycleManager, NormalOperationWhileTheSaveCallsBackDoesNotDeadlock) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    // In holding mode the save thread, at the end of the save, keeps the callback mutex until the
    // next Resume.
    daemon.Cache().BeginSave(true);
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    daemon.Cache().ReleaseSave();  // the save thread now waits, holding the callback lock, for Resume
    // Runs on another thread so that a hang shows up as a timeout instead of blocking the test.
    auto request = std::async(std::launch::async, [&] {
      daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kOn, 7);
    });
    if (request.wait_for(kTimeout) != std::future_status::ready) {
      ADD_FAILURE() << "state request deadlocked";
      std::fflush(stdout);
      // _exit ends the child at once; a normal return would block in the destructor of the hung
      // future.
      _exit(1);
    }
    daemon.Cache().JoinSave();
    // Here `done` runs after Resume, yet no kPrepSD is confirmed, because kOn cleared the pending
    // sequence before calling Resume and ReadyForShutdown then finds -1.
    EXPECT_EQ(daemon.Events().Events(),
              (std::vector<std::string>{"PrepareForShutdown:busy", "Resume", "done"}));
  });
  EXPECT_EQ(Occurrences(log, kConfirmed), 1u) << log;
  EXPECT_NE(log.find(kConfirmed + "kOn, sequence 7"), std::string::npos) << log;
  EXPECT_EQ(log.find("ReadyForShutdown notify PrepSD state"), std::string::npos) << log;
}

TEST(ProcessLifecycleManager, UnknownStateChangesNothing) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    daemon.Cache().BeginSave();
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    // Neither value is kPrepSD or kOn: each is logged as invalid and leaves the pending sequence 5
    // in place.
    daemon.Manager().ProcessLifecycleAdapterEnterState(static_cast<ProcessState>(3), 6);
    daemon.Manager().ProcessLifecycleAdapterEnterState(static_cast<ProcessState>(0), 7);
    daemon.Cache().FinishSave();
    // The pending request survived the invalid ones.
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"PrepareForShutdown:busy", "done"}));
  });
  EXPECT_NE(log.find("PLxx error ProcessLifecycleManager: Invalid state request:3\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("PLxx error ProcessLifecycleManager: Invalid state request:0\n"), std::string::npos)
      << log;
  EXPECT_EQ(Occurrences(log, kConfirmed), 1u) << log;
  EXPECT_NE(log.find(kConfirmed + "kPrepSD, sequence 5"), std::string::npos) << log;
}

TEST(ProcessLifecycleManager, StateRequestsBySignal) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    kill(getpid(), SIGUSR1);  // sequence 1, no save: confirmed at once
    ASSERT_TRUE(daemon.Events().WaitFor("PrepareForShutdown:ready"));
    daemon.Cache().BeginSave();
    kill(getpid(), SIGUSR2);  // sequence 2
    // Each wait makes sure the adapter's thread has handled one signal before the next is sent.
    ASSERT_TRUE(daemon.Events().WaitFor("Resume"));
    kill(getpid(), SIGUSR1);  // sequence 3, waits for the save
    ASSERT_TRUE(daemon.Events().WaitFor("PrepareForShutdown:busy"));
    daemon.Cache().FinishSave();
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"PrepareForShutdown:ready", "Resume",
                                                                  "PrepareForShutdown:busy", "done"}));
  });
  const size_t first = log.find(kConfirmed + "kPrepSD, sequence 1");
  const size_t second = log.find(kConfirmed + "kOn, sequence 2");
  const size_t third = log.find(kConfirmed + "kPrepSD, sequence 3");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(Occurrences(log, kConfirmed), 3u) << log;
}

TEST(ProcessLifecycleManager, SigtermStopsTheQueryServerBeforeTheCache) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(daemon.Events().WaitFor("Stop"));
    EXPECT_TRUE(daemon.Receiver().WaitFor("STOPPING=1", kTimeout));
    // A second SIGTERM before destruction; the expected list still holds a single StopServer and a
    // single Stop.
    kill(getpid(), SIGTERM);
    daemon.DestroyManager();
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"StopServer", "Stop"}));
  });
  EXPECT_NE(
      log.find(
          "PLxx verbose ProcessLifecycleManager: ProcessLifecycleManager::ProcessLifecycleAdapterTerminate"),
      std::string::npos)
      << log;
}

// Regression guard: the cache may call `done` after the manager is gone; nothing must reach it.
TEST(ProcessLifecycleManager, SaveEndingAfterTheManagerIsGoneIsHarmless) {
  const std::string log = RunCheckedChild([] {
    Daemon daemon;
    daemon.Manager().Initialize();
    daemon.Cache().BeginSave();
    daemon.Manager().ProcessLifecycleAdapterEnterState(ProcessState::kPrepSD, 5);
    // Destroyed while the cache still holds `done`. The lambda then finds a null manager, so
    // neither a ReadyForShutdown line nor a confirmation appears.
    daemon.DestroyManager();
    daemon.Cache().FinishSave();
    EXPECT_EQ(daemon.Events().Events(), (std::vector<std::string>{"PrepareForShutdown:busy", "done"}));
  });
  EXPECT_EQ(log.find("ProcessLifecycleManager::ReadyForShutdown"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, kConfirmed), 0u) << log;
}

}  // namespace
}  // namespace plenar
