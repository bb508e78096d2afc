/*
 * Runs the whole Noment daemon against a private root named by BRIMOR_ROOT, with a settings file
 * and an alias collection signed at test time with development keys. One test checks that a bad
 * collection ends Start before any server runs. The others run the daemon in a child process,
 * query it over its real sockets, register a dynamic alias and end it through the lifecycle
 * callbacks. The child's log then comes back as text and is searched for the shutdown order.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "BrimorVersion.h"
#include "CheckedChild.h"
#include "MoseSigner.h"
#include "Noment.h"
#include "NotifySocketReceiver.h"
#include "SocketTestSupport.h"
#include "TempDir.h"
#include "UnixStreamClientConnector.h"
#include "UnixStreamServerConnector.h"

namespace {

using noment::AliasDynamicCollectionProtocol;
using noment::AliasDynamicCollectionProtocolIf;
using noment::AliasQueryProtocol;
using noment::AliasQueryProtocolIf;
using socket_test::LogCapture;

const std::string kAliasKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/alias-collection.key.pem";
const std::string kOtherKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";

// A private root with the daemon's settings file naming a collection signed at test time.
class NomentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    root_.MakeDir("var/run/adaptive/doz/vorsk-qelt/noment");
  }
  void TearDown() override {
    unsetenv("BRIMOR_ROOT");
    unsetenv("NOTIFY_SOCKET");
  }

  void WriteSettings() {
    // The collection path in the settings names the file that WriteCollection writes under the
    // root.
    root_.WriteFile("data/target/etc/adaptive/brimor/noment/noment.ini",
                    "signed-static-collection-file = /etc/aliases.mose\n");
  }
  void WriteCollection(const std::string& payload, const std::string& key = kAliasKey) {
    root_.WriteFile("etc/aliases.mose", mose_signer::SignPayload(payload, key, "", ""));
  }

  std::unique_ptr<noment::Noment> MakeDaemon() {
    queryConnector_ = std::make_shared<brimor_socket::UnixStreamServerConnector>(
        AliasQueryProtocolIf::ALIAS_QUERY_SOCKET, -1, "AliasQueryServer", true);
    dynamicConnector_ = std::make_shared<brimor_socket::UnixStreamServerConnector>(
        AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, -1, "AliasDynamicCollectionServer",
        true);
    return std::make_unique<noment::Noment>(queryConnector_, dynamicConnector_);
  }

  // One query on a new connection; the domains, or {"<failed>"}.
  static std::vector<std::string> Query(int pid, unsigned int uid, unsigned int gid) {
    // Query takes pid, uid, gid, but WriteQueryReq takes uid before pid. "<failed>" keeps a failed
    // exchange apart from a legitimately empty answer.
    brimor_socket::UnixStreamClientConnector client(AliasQueryProtocolIf::ALIAS_QUERY_SOCKET, 20000,
                                                    "Client");
    auto communicator = client.EstablishConnection();
    if (!communicator) return {"<failed>"};
    AliasQueryProtocol protocol;
    const unsigned short id = protocol.GetRequestId();
    std::vector<std::string> domains;
    if (!protocol.WriteQueryReq(communicator, id, uid, pid, gid) ||
        protocol.ReceiveResponse(communicator, id, domains) != AliasQueryProtocolIf::eResponseOk) {
      return {"<failed>"};
    }
    return domains;
  }

  test_support::TempDir root_;
  std::shared_ptr<brimor_socket::UnixStreamServerConnector> queryConnector_;
  std::shared_ptr<brimor_socket::UnixStreamServerConnector> dynamicConnector_;
};

TEST_F(NomentTest, ConfigurationErrorsEndStartBeforeAnyServerRuns) {
  struct Case {
    const char* name;
    std::string payload;
    std::string key;
    const char* cause;
  };
  // Each payload fails at a different point: the signature check, or a second "=" default line
  // while loading.
  const Case cases[] = {
      {"signed with another key", "=d\n", kOtherKey,
       "StaticCollection: collection file validation failed, exiting"},
      {"two default domains", "=a\n=b\n", kAliasKey, "Default alias already set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings();
    WriteCollection(c.payload, c.key);
    auto daemon = MakeDaemon();
    LogCapture log;
    daemon->Start();
    EXPECT_TRUE(log.Contains("Noment version: " BRIMOR_VERSION_TEXT));
    EXPECT_TRUE(log.Contains(c.cause));
    EXPECT_TRUE(log.Contains("Noment configuration error, exiting"));
    EXPECT_FALSE(log.Contains("ReportApplicationState kRunning")) << "the platform never sees it running";
    daemon.reset();
  }
}

// The lifecycle adapter installs process-wide signal handling: each run happens in a child process.
TEST_F(NomentTest, RunsUntilTerminatedAndEndsAfterItsServers) {
  WriteSettings();
  // "=fallback" is answered for unmatched triples, "(1,2,3)exact.domain" is a static alias, and a
  // "*" line names the processes allowed to register.
  WriteCollection("=fallback\n(1,2,3)exact.domain\n*(" + std::to_string(getpid()) + ",,)\n");
  const std::string log = platform_test::RunCheckedChild([this] {
    // The child has its own PID: authorise every process of this test's user instead.
    WriteCollection("=fallback\n(1,2,3)exact.domain\n*(," + std::to_string(getuid()) + ",)\n");
    platform_test::NotifySocketReceiver manager(root_.Path() + "/notify.sock");
    setenv("NOTIFY_SOCKET", manager.Name().c_str(), 1);
    setenv("BRIMOR_LOG_LEVEL", "verbose", 1);
    socket_test::InitTestLogging();
    auto daemon = MakeDaemon();
    // Start blocks until Stop, so it runs on its own thread while this one acts as the client;
    // READY=1 arrives once the servers and adapter are up.
    std::thread main([&daemon] { daemon->Start(); });
    EXPECT_TRUE(manager.WaitFor("READY=1", std::chrono::seconds(20)));
    EXPECT_EQ(Query(1, 2, 3), std::vector<std::string>{"exact.domain"});
    EXPECT_EQ(Query(9, 9, 9), std::vector<std::string>{"fallback"});

    brimor_socket::UnixStreamClientConnector dynamicClient(
        AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, 20000, "Client");
    auto registration = dynamicClient.EstablishConnection();
    ASSERT_NE(registration, nullptr);
    AliasDynamicCollectionProtocol dynamicProtocol;
    // The argument order is uid, pid, gid: uid 20, pid 10, gid 30 is the triple queried below as
    // (10, 20, 30).
    ASSERT_TRUE(dynamicProtocol.WriteAddAliasReq(registration, 20, 10, 30, "registered"));
    EXPECT_EQ(dynamicProtocol.ReceiveAddAliasResp(registration),
              AliasDynamicCollectionProtocolIf::eAliasDone);
    EXPECT_EQ(Query(10, 20, 30), std::vector<std::string>{"registered"});
    EXPECT_EQ(daemon->ProcessLifecycleAdapterGetHealthStatus(), 0);

    daemon->ProcessLifecycleAdapterTerminate();  // what the adapter does on SIGTERM
    // Join returns only after Stop has ended both servers and released Start.
    main.join();
    EXPECT_EQ(registration->ReadNBytes(1), std::vector<unsigned char>{}) << "its connection was closed";
    daemon.reset();
  });
  const std::size_t terminate = log.find("DynamicCollection::ProcessLifecycleAdapterTerminate");
  const std::size_t dynamicStop = log.find("DynamicCollection::Stop shutting down DynamicCollection");
  const std::size_t queryStop = log.find("AliasQueryProvider::Stop shutting down AliasQueryProvider");
  ASSERT_NE(terminate, std::string::npos) << log;
  ASSERT_NE(dynamicStop, std::string::npos);
  ASSERT_NE(queryStop, std::string::npos);
  // Matches Stop's order: the termination request, then the dynamic server, then the query server.
  EXPECT_LT(terminate, dynamicStop);
  EXPECT_LT(dynamicStop, queryStop);
  EXPECT_NE(log.find("socket pid,uid,gid="), std::string::npos);
}

TEST_F(NomentTest, WithoutSettingsEveryQueryGetsNoDomain) {
  const std::string log = platform_test::RunCheckedChild([this] {
    setenv("BRIMOR_LOG_LEVEL", "verbose", 1);
    socket_test::InitTestLogging();
    auto daemon = MakeDaemon();
    std::thread main([&daemon] { daemon->Start(); });
    // Answered once the servers run (clients that come early wait in the listen backlog).
    EXPECT_EQ(Query(1, 2, 3), std::vector<std::string>{});
    // Wildcard values get the same empty answer rather than a failure, because the list is empty.
    EXPECT_EQ(Query(-1, 0xFFFFFFFFu, 0xFFFFFFFFu), std::vector<std::string>{});
    daemon->Stop();
    main.join();
  });
  // Without a settings file the missing key is logged and Start goes on instead of exiting.
  EXPECT_NE(
      log.find("ConfigHandler: signed-static-collection-file path was not defined in the noment.ini file"),
      std::string::npos)
      << log;
}

}  // namespace
