/*
 * Tests the platform binding alone. Each case runs inside RunCheckedChild with a fresh
 * TestEnvironment, which writes the settings file and receives the platform's messages. The tests
 * check GetIAmAliveTime values, received messages and the error lines in the returned log.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "CheckedChild.h"
#include "ComponentClient.h"
#include "FakeDaemon.h"
#include "ProcessLifecycleAdapterApiImpl.h"
#include "TestEnvironment.h"

namespace process_lifecycle_adapter {
namespace {

using platform_test::RunCheckedChild;

TEST(ProcessLifecycleAdapterApiImpl, AlivePeriodIsCycleDividedByIndications) {
  // Traced through ReadNumber and GetIAmAliveTime: 10/2 gives 5, 1/2 truncates to 0, 65535/1 is
  // the upper bound, and a cycle or count of 0 gives 0. "+10" is accepted as 10. "two" has no
  // digits and leaves the count 0, and 70000 is out of range and leaves the cycle 0.
  const struct {
    const char* cycle;
    const char* expected;
    unsigned short alive_time;
  } cases[] = {
      {"10", "2", 5}, {"1", "2", 0},  {"7", "7", 1},   {"65535", "1", 65535}, {"0", "5", 0},
      {"5", "0", 0},  {"11", "3", 3}, {"+10", "2", 5}, {"10", "two", 0},      {"70000", "1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cycle) + "/" + c.expected);
    // Each case gets its own child and environment, so no settings or platform registration carry
    // over between cases.
    RunCheckedChild([&c] {
      TestEnvironment env;
      env.WriteSettings("plenar", PhmSettings(c.cycle, c.expected));
      ProcessLifecycleAdapterApiImpl api;
      api.Initialize("plenar");
      EXPECT_EQ(api.GetIAmAliveTime(), c.alive_time);
    });
  }
}

TEST(ProcessLifecycleAdapterApiImpl, AliveIndicationWithoutStartIsAnError) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    env.WriteSettings("plenar", PhmSettings("10", "2"));
    ProcessLifecycleAdapterApiImpl api;
    api.Initialize("plenar");
    // IAmAlive before Start only logs, so the first message received is READY=1 from Initialize's
    // running report; WATCHDOG=1 is expected only after Start.
    api.IAmAlive();
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));
    api.Start();
    api.IAmAlive();
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
  });
  EXPECT_NE(
      log.find("TEST error ProcessLifecycleAdapter: IAmAlive called, the mSupervisionEntity has not been "
               "created"),
      std::string::npos)
      << log;
}

TEST(ProcessLifecycleAdapterApiImpl, StartWithInvalidSettingsIsAnError) {
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    ProcessLifecycleAdapterApiImpl api;
    // No settings are written for "noment", so ReadConfiguration fails. Start then logs and zeroes
    // the cycle, and IAmAlive logs its error.
    api.Initialize("noment");
    api.Start();
    api.IAmAlive();
    EXPECT_EQ(api.GetIAmAliveTime(), 0);
  });
  EXPECT_NE(log.find("TEST error ProcessLifecycleAdapter: ProcessLifecycleAdapter::Reading application "
                     "configuration failed for noment"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("IAmAlive called, the mSupervisionEntity has not been created"), std::string::npos)
      << log;
}

// The state names are compared whole and exactly; a component client that could not be made leaves the
// adapter without confirmations but with its other services.
TEST(ProcessLifecycleAdapterApiImpl, StateRequestsAreMappedExactly) {
  // The "other" client is made first, so the adapter's createComponentClient throws.
  // StateChangeRequested is then driven directly, and StateChanged finds no client.
  const std::string log = RunCheckedChild([] {
    TestEnvironment env;
    // Occupies the process's state management, so that the adapter cannot register.
    auto other = ara::stm::createComponentClient(
        "other", [](const ara::stm::ComponentClient&, unsigned int, const std::string&) {});
    FakeDaemon daemon;
    ProcessLifecycleAdapterApiImpl api;
    api.Initialize("plenar", &daemon);
    EXPECT_EQ(env.Receiver().Receive(kTimeout), std::optional<std::string>("READY=1"));

    const struct {
      const char* state;
      bool accepted;
    } cases[] = {{"kOff", false}, {"kOn", true},     {"kon", false},     {"kOn ", false},
                 {"", false},     {"kPrepSD", true}, {"kPrepSDx", false}};
    // Sequences run 10 to 16, one per case, so only kOn with 11 and kPrepSD with 15 should reach
    // the daemon.
    unsigned int sequence = 10;
    std::vector<FakeDaemon::Request> expected;
    for (const auto& c : cases) {
      api.StateChangeRequested(*other, sequence, c.state);
      if (c.accepted) {
        expected.emplace_back(std::string(c.state) == "kOn" ? ProcessState::kOn : ProcessState::kPrepSD,
                              sequence);
      }
      ++sequence;
    }
    EXPECT_EQ(daemon.Requests(), expected);
    api.StateChanged(ProcessState::kPrepSD, 15);
  });
  EXPECT_NE(
      log.find("TEST error ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::Initialize could not "
               "create ComponentClient: a component client already exists in this process"),
      std::string::npos)
      << log;
  // The trailing newline makes each search match the whole logged name. For example, "kOn \n"
  // cannot be satisfied by a line that ends in "kOn".
  for (const char* rejected : {"kOff\n", "kon\n", "kOn \n", "\n", "kPrepSDx\n"}) {
    EXPECT_NE(log.find(std::string("TEST error ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::"
                                   "StateChangeRequested, Invalid state requested: ") +
                       rejected),
              std::string::npos)
        << rejected << log;
  }
  EXPECT_NE(log.find("StateChangeRequested new state: kPrepSD"), std::string::npos) << log;
  EXPECT_NE(
      log.find("TEST error ProcessLifecycleAdapter: ProcessLifecycleAdapterApiImpl::StateChanged: Component "
               "Client uninitialized, cannot notify new state"),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace process_lifecycle_adapter
