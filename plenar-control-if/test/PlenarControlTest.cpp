// The reload request end to end: PlenarControl finds the socket through the settings file and asks the
// in-test daemon over a real UNIX-domain socket under a temporary BRIMOR_ROOT.
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "FakeQueryDaemon.h"
#include "PlenarControl.h"
#include "PlenarControlImpl.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"

namespace plenar_control_if {
namespace {

using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::QueryRequestItem;
using query_client_test::FakeQueryDaemon;
using query_client_test::kDefaultQuerySocket;
using query_client_test::QuerySocketPath;

// Relative to BRIMOR_ROOT: written under the temporary root, it is the settings file that
// PlenarControl's configuration reads.
const char* const kIniPath = "var/run/doz/config/capability-query-if/capability-query.ini";

class PlenarControlTest : public ::testing::Test {
 protected:
  // Set before any PlenarControl is built, because its constructor reads the settings and forms
  // the socket path under this root.
  void SetUp() override { setenv("BRIMOR_ROOT", root_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  test_support::TempDir root_;
};

// With no settings file the default socket name is used, which is where a default FakeQueryDaemon
// listens.
TEST_F(PlenarControlTest, ReloadReachesTheDefaultSocketAndReturnsTheDaemonsCode) {
  FakeQueryDaemon daemon;
  socket_test::LogCapture log;
  PlenarControl control;
  EXPECT_EQ(1, control.ReloadManifests());
  const std::vector<QueryRequestItem> received = daemon.Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(capability_query_if::kReloadManifests, received[0].type);
  EXPECT_EQ(0u, received[0].requestId);
  // The prefix is the impl's logger name, so exactly one line per call is expected.
  EXPECT_EQ(1u, log.Count("PlenarControl: Reload Local Manifests triggered"));
}

TEST_F(PlenarControlTest, SocketNameComesFromTheSettingsFile) {
  // Written before PlenarControl is constructed, since the constructor reads the settings and
  // builds the path once.
  root_.WriteFile(kIniPath, "capability-query-socket-name=OtherQuerySocket\n");
  FakeQueryDaemon daemon(QuerySocketPath("OtherQuerySocket"));
  PlenarControl control;
  EXPECT_EQ(1, control.ReloadManifests());
  EXPECT_EQ(1u, daemon.Received().size());
}

TEST_F(PlenarControlTest, EveryCallIsAnExchangeOfItsOwn) {
  FakeQueryDaemon daemon;
  PlenarControl control;
  EXPECT_EQ(1, control.ReloadManifests());
  EXPECT_EQ(1, control.ReloadManifests());
  // Two calls, two connections: no connection is kept between calls.
  EXPECT_EQ(2u, daemon.ConnectionCount());
  EXPECT_EQ(2u, daemon.Received().size());
}

TEST_F(PlenarControlTest, FailuresReachTheCallerAsTheirResult) {
  {
    SCOPED_TRACE("no daemon");
    PlenarControl control;
    // With no daemon listening the connect fails, giving -1.
    EXPECT_EQ(-1, control.ReloadManifests());
  }
  // One daemon and one control serve the remaining cases; each case swaps only the daemon's
  // answer.
  FakeQueryDaemon daemon;
  PlenarControl control;
  {
    SCOPED_TRACE("refused");
    daemon.SetResponder([](const QueryRequestItem& query) {
      return CapabilityQueryProtocol::ConstructServerResponseMsg(
          capability_query_if::kReloadManifestsResponse, false, query.requestId);
    });
    EXPECT_EQ(0, control.ReloadManifests());
  }
  {
    SCOPED_TRACE("closed without answer");
    // An empty answer means the daemon closes without replying, which reads as a broken exchange:
    // -2.
    daemon.SetResponder([](const QueryRequestItem&) { return std::vector<uint8_t>(); });
    EXPECT_EQ(-2, control.ReloadManifests());
  }
  {
    SCOPED_TRACE("answer of another kind");
    daemon.SetResponder([](const QueryRequestItem& query) {
      // A well-formed answer of the wrong message type is not understood: -3.
      return CapabilityQueryProtocol::ConstructServerResponseMsg(capability_query_if::kActionResponse, true,
                                                                 query.requestId);
    });
    EXPECT_EQ(-3, control.ReloadManifests());
  }
}

TEST_F(PlenarControlTest, ImplementationUsesTheConnectorItIsGiven) {
  FakeQueryDaemon daemon(QuerySocketPath("Elsewhere"));
  // Built directly, so the socket path is the one given here and no settings file is read.
  PlenarControlImpl control(
      std::make_shared<brimor_socket::UnixStreamClientConnector>(QuerySocketPath("Elsewhere"), 20000, "Test"),
      std::make_shared<CapabilityQueryProtocol>());
  EXPECT_EQ(1, control.ReloadManifests());
  EXPECT_EQ(1u, daemon.Received().size());
}

}  // namespace
}  // namespace plenar_control_if
