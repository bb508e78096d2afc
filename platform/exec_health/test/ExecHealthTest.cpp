/*
 * Checks the execution and health clients against a real datagram socket that the test binds
 * itself. Each body runs in a forked child through RunCheckedChild, so its changes to
 * NOTIFY_SOCKET and its logging setup stay out of the parent. The parent then searches the child's
 * standard error for the expected records. Each report is checked twice: by its return value or
 * exception, and by the datagram the receiver got.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "ApplicationClient.h"
#include "AraLog.h"
#include "CheckedChild.h"
#include "HealthChannel.h"
#include "NotifySocketReceiver.h"
#include "PhmClient.h"
#include "SupervisionEntity.h"
#include "TempDir.h"

namespace {

using ara::exec::ApplicationClient;
using ara::exec::ApplicationReturnType;
using ara::exec::ApplicationState;
using platform_test::NotifySocketReceiver;
using platform_test::RunCheckedChild;
using namespace std::chrono_literals;

// This is the upper bound on each wait for a datagram. A Receive that times out yields
// std::nullopt and so fails the comparison.
constexpr auto kTimeout = 10s;

// Logs at verbose level to the console, so that the info and debug records the parent searches for
// appear on the child's standard error.
void InitLog() {
  unsetenv("BRIMOR_LOG_LEVEL");
  ara::log::InitLogging("TEST", "test", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole, "");
}

// A socket name per case: a path in a fresh directory, or an abstract name unique to this process.
std::string SocketName(bool abstract, const test_support::TempDir& dir) {
  // The process id keeps the abstract name distinct from those of other processes, and an abstract
  // name leaves no file to clean up.
  if (abstract) return "@brimor-notify-test-" + std::to_string(getpid());
  return dir.Path() + "/notify.sock";
}

TEST(ApplicationClient, ReportsStatesToTheNotificationSocket) {
  // Covers both branches of address building: a name that starts with "/" and one that starts with
  // "@".
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "path name");
    const std::string log = RunCheckedChild([abstract] {
      InitLog();
      test_support::TempDir dir;
      NotifySocketReceiver receiver(SocketName(abstract, dir));
      ASSERT_TRUE(receiver.IsBound());
      setenv("NOTIFY_SOCKET", receiver.Name().c_str(), 1);

      ApplicationClient client;
      EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
      EXPECT_EQ(receiver.Receive(kTimeout), std::optional<std::string>("READY=1"));
      EXPECT_EQ(client.ReportApplicationState(ApplicationState::kTerminating),
                ApplicationReturnType::kSuccess);
      EXPECT_EQ(receiver.Receive(kTimeout), std::optional<std::string>("STOPPING=1"));
    });
    // Each record begins with the context id and the level, here "EM info".
    EXPECT_NE(log.find("EM info ApplicationClient: state kRunning reported to the service manager"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ApplicationClient: state kTerminating reported to the service manager"),
              std::string::npos)
        << log;
  }
}

TEST(ApplicationClient, WithoutServiceManagerReportsAreOnlyLogged) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    // With NOTIFY_SOCKET unset the report succeeds and no datagram is sent.
    unsetenv("NOTIFY_SOCKET");
    ApplicationClient client;
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
  });
  EXPECT_NE(log.find("ApplicationClient: state kRunning reported (no service manager)"), std::string::npos)
      << log;
}

TEST(ApplicationClient, UnreachableServiceManagerFailsTheReport) {
  const struct {
    const char* name;
    const char* socket;  // relative to a fresh directory when it begins with "/"
    const char* reason;
  } cases[] = {
      {"missing socket", "/absent.sock", "No such file or directory"},
      {"relative name", "relative.sock", "unsupported socket name \"relative.sock\""},
      {"other family", "vsock:2:9", "unsupported socket name"},
  };
  // "/absent.sock" is a path with nothing bound to it, so sendto fails. "relative.sock" and
  // "vsock:2:9" start with neither "/" nor "@", so they are rejected before any socket is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = RunCheckedChild([&c] {
      InitLog();
      test_support::TempDir dir;
      // Only names that begin with "/" get the fresh directory as a prefix, which makes the
      // missing socket an absolute path in an empty directory.
      const std::string socket = c.socket[0] == '/' ? dir.Path() + c.socket : c.socket;
      setenv("NOTIFY_SOCKET", socket.c_str(), 1);
      EXPECT_EQ(ApplicationClient().ReportApplicationState(ApplicationState::kTerminating),
                ApplicationReturnType::kGeneralError);
    });
    EXPECT_NE(log.find("EM error ApplicationClient: state kTerminating not delivered, "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

TEST(SupervisionEntity, CheckpointIsAnAliveIndication) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    test_support::TempDir dir;
    NotifySocketReceiver receiver(dir.Path() + "/notify.sock");
    ASSERT_TRUE(receiver.IsBound());
    setenv("NOTIFY_SOCKET", receiver.Name().c_str(), 1);

    // One client serves both the entity and the channel, and each of them copies its instance
    // name.
    ara::phm::Phm_client client("plenar-instance");
    ara::phm::SupervisionEntity entity(client);
    ara::phm::HealthChannel channel(client);
    EXPECT_EQ(channel.GetInstance(), "plenar-instance");
    entity.CheckpointReached(12, 34);
    EXPECT_EQ(receiver.Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
    // The extreme ids 0 and 65535 must still appear in full in the log.
    entity.CheckpointReached(65535, 0);
    EXPECT_EQ(receiver.Receive(kTimeout), std::optional<std::string>("WATCHDOG=1"));
  });
  EXPECT_NE(log.find("PHM debug SupervisionEntity: checkpoint 34 of supervision entity 12 (instance "
                     "plenar-instance) reached"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("checkpoint 0 of supervision entity 65535"), std::string::npos) << log;
}

TEST(SupervisionEntity, OutlivesItsClientAndLogsWithoutServiceManager) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    unsetenv("NOTIFY_SOCKET");
    auto client = std::make_unique<ara::phm::Phm_client>("inst");
    ara::phm::SupervisionEntity entity(*client);
    // The client is destroyed before the checkpoint, yet the entity's own copy of the instance
    // name still appears in the log.
    client.reset();
    // With no NOTIFY_SOCKET the result is kNoServiceManager, which is not an error, so nothing is
    // thrown.
    EXPECT_NO_THROW(entity.CheckpointReached(1, 2));
  });
  EXPECT_NE(log.find("checkpoint 2 of supervision entity 1 (instance inst) reached"), std::string::npos)
      << log;
}

TEST(SupervisionEntity, UndeliverableAliveIndicationThrows) {
  const std::string log = RunCheckedChild([] {
    InitLog();
    test_support::TempDir dir;
    // A path in a fresh directory where nothing is bound, so the send fails.
    setenv("NOTIFY_SOCKET", (dir.Path() + "/absent.sock").c_str(), 1);
    ara::phm::Phm_client client("inst");
    ara::phm::SupervisionEntity entity(client);
    try {
      entity.CheckpointReached(1, 2);
      // Reached only when CheckpointReached returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("alive indication not delivered"), std::string::npos)
          << error.what();
    }
  });
  EXPECT_NE(log.find("PHM error SupervisionEntity: checkpoint 2 of supervision entity 1 (instance inst) not "
                     "delivered"),
            std::string::npos)
      << log;
}

}  // namespace
