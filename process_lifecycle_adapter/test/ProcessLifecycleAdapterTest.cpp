/*
 * Tests ProcessLifecycleAdapter against a FakeDaemon inside a TestEnvironment. Each case runs its
 * body through RunCheckedChild, then searches the returned log text for expected entries, often
 * comparing their positions to prove an order. The body writes health settings, creates the
 * adapter, calls Initialize or NotifyInit and signals its own process. It then reads notifications
 * such as READY=1, WATCHDOG=1 and STOPPING=1 from the environment's receiver. FakeDaemon counts
 * health queries, terminate callbacks and state requests; WaitUntil waits on predicates built from
 * its Locked accessors.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "CheckedChild.h"
#include "ComponentClient.h"
#include "FakeDaemon.h"
#include "ProcessLifecycleAdapter.h"
#include "TestEnvironment.h"

namespace process_lifecycle_adapter {
namespace {

using platform_test::RunCheckedChild;
using namespace std::chrono_literals;

// Returns the position of `text` so that callers can compare positions to check order; a miss
// records a failure and returns npos, which compares greater than any real position.
size_t Find(const std::string& log, const std::string& text) {
  const size_t position = log.find(text);
  EXPECT_NE(position, std::string::npos) << "missing \"" << text << "\" in\n" << log;
  return position;
}

// Counterpart of Find for entries that must not appear; it prints the whole log on failure.
void ExpectMissing(const std::string& log, const std::string& text) {
  EXPECT_EQ(log.find(text), std::string::npos) << "unexpected \"" << text << "\" in\n" << log;
}

TEST(ProcessLifecycleAdapter, AliveIndicationsReachTheNotificationSocket) {
  // Runs the same scenario once with the notification socket bound to a file path and once to an
  // abstract name, so that both addressing forms reach the receiver.
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract socket" : "socket path");
    const std::string log = RunCheckedChild([abstract] {
      TestEnvironment env(abstract);
      env.WriteSettings("plenar", PhmSettings("10", "2"));
      FakeDaemon daemon;
      ProcessLifecycleAdapter adapter(&daemon);
      adapter.Initialize("plenar", nullptr);
      // READY=1 comes first, then three WATCHDOG=1 messages, one per alive period.
      EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1")) << i;
      }
      // Prints the temporary root between "root=" and "|" so that the parent can cut it out of the
      // log and build the exact settings path.
      doz_logging::DOZLogging::LogInfo("root=" + env.Root() + "|");
    });
    Find(log,
         "ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::Initialize, ReportApplicationState "
         "kRunning");
    // The settings path lies below BRIMOR_ROOT.
    const size_t root_at = Find(log, "root=") + 5;
    // Skips the five characters of "root=" and takes everything up to the closing "|".
    const std::string root = log.substr(root_at, log.find('|', root_at) - root_at);
    // The trailing newline makes this an exact match of the whole path, not just a prefix.
    Find(log, "TEST info ProcessLifecycleAdapter: Config path " + root + "/etc/plenar-phm.ini\n");
    // With supervision-cycle 10 and expected-alive-indications 2, the log shows an alive time of
    // 5, the cycle divided by the count.
    Find(log, "ProcessLifecycleAdapter: ProcessKeepAliveSignalling, aliveTime =5");
    Find(log, "ProcessLifecycleAdapter: Create Phm_client plenar-phm");
    // Supervision id 7 and checkpoint id 9 are the values PhmSettings writes into the file.
    Find(log,
         "ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::IAmAlive, call CheckpointReached, "
         "supervision "
         "id=7, checkpoint id=9");
    // The PHM side logs the same checkpoint, so the indication crossed from the adapter to the
    // supervision entity.
    Find(log,
         "PHM debug SupervisionEntity: checkpoint 9 of supervision entity 7 (instance plenar-phm) reached");
  }
}

// A cycle of 1 over 2 expected indications gives an alive time of 0, as the expected log shows,
// and no alive indication may then be sent.
TEST(ProcessLifecycleAdapter, ZeroPeriodSendsNoAliveIndications) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    env.WriteSettings("noment", PhmSettings("1", "2"));
    FakeDaemon daemon;
    {
      ProcessLifecycleAdapter adapter(&daemon);
      adapter.Initialize("noment", nullptr);
      EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    }
    // After READY=1 nothing more arrives, not even at destruction, and the daemon is never asked
    // for its health.
    EXPECT_EQ(env.Receiver().Receive(0ms), std::nullopt);
    EXPECT_EQ(daemon.HealthCalls(), 0);
  });
  Find(log, "ProcessKeepAliveSignalling, aliveTime =0");
  // With a zero alive time the adapter never logs its start entry.
  ExpectMissing(log, "ProcessLifecycleAdapterApiImpl::Start");
}

// Each bad settings case must turn off only the alive indications: READY=1 is still sent and
// reporting kRunning does not fail.
TEST(ProcessLifecycleAdapter, IncompleteSettingsDisableAliveIndicationsOnly) {
  const struct {
    const char* name;
    const char* settings;  // nullptr: no file
    const char* message;   // nullptr: none of "Configuration parameter"
  } cases[] = {
      {"no file", nullptr, nullptr},
      {"no checkpoint-id",
       "instance-id=i\nsupervision-entity-id=7\nsupervision-cycle=10\nexpected-alive-indications=2\n",
       "Configuration parameter \"checkpoint-id\" not found from INI file for component plenar"},
      {"empty instance-id",
       "instance-id=\nsupervision-entity-id=7\ncheckpoint-id=9\nsupervision-cycle=10\nexpected-alive-"
       "indications=2\n",
       "Configuration parameter \"instance-id\" not found from INI file for component plenar"},
      {"entity id too large",
       "instance-id=i\nsupervision-entity-id=65536\ncheckpoint-id=9\nsupervision-cycle=10\n"
       "expected-alive-indications=2\n",
       "Configuration parameter \"supervision-entity-id\" was invalid for component plenar"},
      {"negative cycle",
       "instance-id=i\nsupervision-entity-id=7\ncheckpoint-id=9\nsupervision-cycle=-1\nexpected-alive-"
       "indications=2\n",
       "Configuration parameter \"supervision-cycle\" was invalid for component plenar"},
      {"text after the number",
       "instance-id=i\nsupervision-entity-id=7\ncheckpoint-id=9x\nsupervision-cycle=10\nexpected-alive-"
       "indications=2\n",
       "Configuration parameter \"checkpoint-id\" was invalid for component plenar"},
      {"not a number",
       "instance-id=i\nsupervision-entity-id=7\ncheckpoint-id=9\nsupervision-cycle=10\nexpected-alive-"
       "indications=two\n",
       nullptr},
  };
  // Every case uses component plenar, so its messages name that component.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = RunCheckedChild([&c] {
      TestEnvironment env;
      // The "no file" case leaves the settings file unwritten.
      if (c.settings != nullptr) env.WriteSettings("plenar", c.settings);
      FakeDaemon daemon;
      ProcessLifecycleAdapter adapter(&daemon);
      adapter.Initialize("plenar", nullptr);
      EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    });
    // The alive time falls to 0 and no PHM client is created, whatever the defect.
    Find(log, "ProcessKeepAliveSignalling, aliveTime =0");
    ExpectMissing(log, "Create Phm_client");
    ExpectMissing(log, "ReportApplicationState to kRunning failed.");
    if (c.message != nullptr) {
      EXPECT_NE(log.find(std::string("TEST warn ProcessLifecycleAdapter: ") + c.message), std::string::npos)
          << log;
      // Reading stops at the first bad key.
      EXPECT_EQ(log.find("Configuration parameter"), log.rfind("Configuration parameter")) << log;
    } else {
      // A missing file and a non-numeric indication count both leave no "Configuration parameter"
      // message at all.
      ExpectMissing(log, "Configuration parameter");
    }
  }
}

// Health settings are optional: a daemon without them says so at info level, with no error or warning.
TEST(ProcessLifecycleAdapter, MissingHealthSettingsFileIsRoutine) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    FakeDaemon daemon;
    ProcessLifecycleAdapter adapter(&daemon);
    adapter.Initialize("plenar", nullptr);
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
  });
  Find(log, "TEST info ProcessLifecycleAdapter: No health settings file ");
  // The path is split from the message because its root differs in each run.
  Find(log, "/etc/plenar-phm.ini; no alive indications are sent\n");
  Find(log, "ProcessKeepAliveSignalling, aliveTime =0");
  // Log levels appear between spaces ("TEST info ..."), so these searches find any error or
  // warning entry.
  ExpectMissing(log, " error ");
  ExpectMissing(log, " warn ");
}

// The receiver is closed before Initialize, so every notification to the service manager fails.
TEST(ProcessLifecycleAdapter, UnreachableServiceManagerIsLoggedAndTheDaemonGoesOn) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    env.WriteSettings("plenar", PhmSettings("1", "1"));
    env.CloseReceiver();
    FakeDaemon daemon;
    ProcessLifecycleAdapter adapter(&daemon);
    adapter.Initialize("plenar", nullptr);
    // Alive indications go on although none can be delivered.
    EXPECT_TRUE(daemon.WaitUntil([&] { return daemon.HealthCallsLocked() >= 3; }));
    // Termination still runs its course: the daemon gets exactly one terminate call.
    kill(getpid(), SIGTERM);
    EXPECT_TRUE(daemon.WaitUntil([&] { return daemon.TerminateCallsLocked() == 1; }));
  });
  // Each failed report is logged as an error, yet the daemon keeps running.
  Find(log, "TEST error ProcessLifecycleAdapter: ReportApplicationState to kRunning failed.");
  Find(log,
       "TEST debug ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::IAmAlive, CheckpointReached "
       "exception: "
       "alive indication not delivered: sending to");
  Find(log, "TEST error ProcessLifecycleAdapter: ReportApplicationState to kTerminating failed.");
}

// With 2 given to FakeDaemon, the test expects exactly three health queries and two WATCHDOG=1
// messages: the third query ends the alive thread without sending one.
TEST(ProcessLifecycleAdapter, UnhealthyDaemonEndsTheAliveIndications) {
  RunCheckedChild([] {
    TestEnvironment env;
    env.WriteSettings("plenar", PhmSettings("1", "1"));  // every 100 ms
    FakeDaemon daemon(2);
    ProcessLifecycleAdapter adapter(&daemon);
    adapter.Initialize("plenar", nullptr);
    ASSERT_TRUE(daemon.WaitUntil([&] { return daemon.HealthCallsLocked() >= 3; }));
    // The thread has ended: no further health query comes, though ten periods pass.
    EXPECT_FALSE(daemon.WaitUntil([&] { return daemon.HealthCallsLocked() > 3; }, 1000ms));
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
    // A zero timeout checks that nothing beyond those three messages is queued.
    EXPECT_EQ(env.Receiver().Receive(0ms), std::nullopt);
  });
}

// Checks the order in which SIGTERM is handled: signal logged, Terminate entered, kTerminating
// reported and confirmed, and only then the daemon's terminate callback.
TEST(ProcessLifecycleAdapter, SigtermReportsTerminatingBeforeTheDaemonStops) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    env.WriteSettings("plenar", PhmSettings("10", "2"));
    FakeDaemon daemon;
    std::atomic<bool> stopping_seen{false};
    // Checks without waiting, from inside the callback, that STOPPING=1 has already arrived, so
    // the report comes before the callback.
    daemon.OnTerminate([&] { stopping_seen = env.Receiver().WaitFor("STOPPING=1", 0ms); });
    {
      ProcessLifecycleAdapter adapter(&daemon);
      adapter.Initialize("plenar", nullptr);
      // Sent to this thread, as a broken pipe's would be, its action has run before raise returns: the
      // SIGTERM below cannot overtake it on the way to another thread of the process.
      raise(SIGPIPE);
      kill(getpid(), SIGTERM);
      ASSERT_TRUE(daemon.WaitUntil([&] { return daemon.TerminateCallsLocked() == 1; }));
      EXPECT_TRUE(stopping_seen);
      // A second SIGTERM must not cause a second terminate call; the count is checked after the
      // adapter is gone.
      kill(getpid(), SIGTERM);
    }
    EXPECT_EQ(daemon.TerminateCalls(), 1);
  });
  // The SIGPIPE entry comes first, which shows the signal thread logged it and kept serving
  // signals.
  const size_t sigpipe = Find(log, "SignalHandler: Signal 13 caught");
  const size_t terminate = Find(log, "ProcessLifecycleAdapter: ProcessLifecycleAdapterImpl::Terminate");
  const size_t report = Find(log,
                             "ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::Terminating, "
                             "ReportApplicationState kTerminating");
  const size_t reported =
      Find(log, "EM info ApplicationClient: state kTerminating reported to the service manager");
  const size_t callback = Find(log, "FakeDaemon: terminate callback");
  EXPECT_LT(sigpipe, terminate);
  EXPECT_LT(terminate, report);
  EXPECT_LT(report, reported);
  EXPECT_LT(reported, callback);
}

// reportTerminating defaults to true; switching it off before Initialize suppresses the
// kTerminating report while the terminate callback still runs.
TEST(ProcessLifecycleAdapter, ConfiguredNotToReportTerminating) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    FakeDaemon daemon;
    ProcessLifecycleAdapter adapter(&daemon);
    ProcessLifecycleAdapterIf::ConfigParams params;
    EXPECT_TRUE(params.reportTerminating);
    params.reportTerminating = false;
    adapter.Configure(params);
    adapter.Initialize("plenar", nullptr);
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(daemon.WaitUntil([&] { return daemon.TerminateCallsLocked() == 1; }));
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    // Only READY=1 arrives: no STOPPING=1 follows the SIGTERM.
    EXPECT_EQ(env.Receiver().Receive(0ms), std::nullopt);
  });
  Find(log, "FakeDaemon: terminate callback");
  ExpectMissing(log, "ReportApplicationState kTerminating");
}

// SIGTERM goes to the callback given by Initialize if there is one, otherwise to the
// constructor's; NotifyInit's argument is never called back.
TEST(ProcessLifecycleAdapter, TerminationReachesTheLatestCallback) {
  enum class Init { kInitializeWithSecond, kNotifyInit };
  const struct {
    const char* name;
    bool first_at_construction;
    Init init;
    int first_calls;
    int second_calls;
  } cases[] = {
      {"Initialize replaces the constructor's callback", true, Init::kInitializeWithSecond, 0, 1},
      {"NotifyInit keeps the constructor's callback", true, Init::kNotifyInit, 1, 0},
      {"Initialize sets a callback", false, Init::kInitializeWithSecond, 0, 1},
      {"no callback at all", false, Init::kNotifyInit, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunCheckedChild([&c] {
      TestEnvironment env;
      FakeDaemon first;
      FakeDaemon second;
      {
        // The default constructor gives an adapter without a callback.
        auto adapter = c.first_at_construction ? std::make_unique<ProcessLifecycleAdapter>(&first)
                                               : std::make_unique<ProcessLifecycleAdapter>();
        if (c.init == Init::kInitializeWithSecond) {
          adapter->Initialize("plenar", &second);
        } else {
          adapter->NotifyInit("plenar", &second);
        }
        kill(getpid(), SIGTERM);
        // Terminating is reported before any callback; destruction waits for the termination to end.
        EXPECT_TRUE(env.Receiver().WaitFor("STOPPING=1", kTimeout));
      }
      // Both counts are read after the adapter's destruction, which waited for the termination to
      // finish.
      EXPECT_EQ(first.TerminateCalls(), c.first_calls);
      EXPECT_EQ(second.TerminateCalls(), c.second_calls);
    });
  }
}

// The expected request list links SIGUSR1 to a kPrepSD request and SIGUSR2 to a kOn request; each
// request is confirmed through StateChanged with its sequence number.
TEST(ProcessLifecycleAdapter, StateRequestsBySignalReachTheDaemonAndAreConfirmed) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    FakeDaemon daemon;
    ProcessLifecycleAdapter adapter(&daemon);
    adapter.NotifyInit("plenar", &daemon);
    kill(getpid(), SIGUSR1);
    // Waiting for the request count makes the confirmation follow the request.
    ASSERT_TRUE(daemon.WaitUntil([&] { return daemon.RequestCountLocked() == 1; }));
    adapter.StateChanged(ProcessState::kPrepSD, 1);
    kill(getpid(), SIGUSR2);
    ASSERT_TRUE(daemon.WaitUntil([&] { return daemon.RequestCountLocked() == 2; }));
    adapter.StateChanged(ProcessState::kOn, 2);
    // A value outside the known states is logged as invalid and is not forwarded as a
    // confirmation.
    adapter.StateChanged(static_cast<ProcessState>(3), 3);
    EXPECT_EQ(daemon.Requests(),
              (std::vector<FakeDaemon::Request>{{ProcessState::kPrepSD, 1}, {ProcessState::kOn, 2}}));
  });
  const size_t prep = Find(log, "ProcessLifecycleAdapterApiImpl::StateChangeRequested new state: kPrepSD");
  const size_t prep_confirmed = Find(log, "ProcessLifecycleAdapterApiImpl::StateChanged: 2 seq: 1");
  const size_t prep_logged =
      Find(log, "SM info ComponentClient: component plenar confirmed state kPrepSD, sequence 1");
  const size_t on = Find(log, "ProcessLifecycleAdapterApiImpl::StateChangeRequested new state: kOn");
  Find(log, "SM info ComponentClient: component plenar confirmed state kOn, sequence 2");
  Find(log, "ProcessLifecycleAdapterApiImpl::StateChanged: 3 seq: 3");
  Find(log,
       "TEST error ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::StateChanged: Invalid state: 3");
  // No confirmation with sequence 3 reaches the component client.
  ExpectMissing(log, "sequence 3");
  // Request, adapter confirmation and component-client log entry appear in that order before the
  // next request.
  EXPECT_LT(prep, prep_confirmed);
  EXPECT_LT(prep_confirmed, prep_logged);
  EXPECT_LT(prep_logged, on);
}

}  // namespace
}  // namespace process_lifecycle_adapter
