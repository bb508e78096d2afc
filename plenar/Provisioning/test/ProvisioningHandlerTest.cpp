// The provisioning set-up from real signed configurations, and two daemons' provisioning (each its own
// handler and caches) exchanging collections over a veth pair of a private network.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "PrivateNetwork.h"
#include "ProvisioningClient.h"
#include "ProvisioningHandler.h"
#include "ProvisioningHandlerImpl.h"
#include "ProvisioningTestSupport.h"
#include "SocketTestSupport.h"

namespace {

using namespace provisioning_test;
using socket_test::LogCapture;

// The comma expression makes UsePrivateNetworkForAllTests run during static initialization, so the
// private network is set up before gtest starts any test of this file.
const bool kPrivateNetwork = (socket_test::UsePrivateNetworkForAllTests(), true);

// Exists only to make the protected static ForgetAllPeers callable from the fixture; without it,
// peer digests noted by one test's clients would carry over and change what the next test fetches.
class PeerMaps : public plenar::ProvisioningClient {
 public:
  using ProvisioningClient::ForgetAllPeers;
};

// Every provisioning setting, each replaceable by name.
std::string Settings(
    const std::vector<std::pair<std::string, std::string>>& changes = {},
    const std::string& interfaces = R"([{"network-interface":"va","tcp-address":"fe80::a"}])") {
  // Each value is raw JSON text: strings carry their own escaped quotes, while numbers and the
  // interface array are written bare.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"network-config", interfaces},
      {"max-collection-message-size", "1048576"},
      {"udp-port", std::to_string(kUdpPort)},
      {"tcp-port", std::to_string(kTcpPort)},
      {"udp-multicast-sender-address", "\"" + kGroup + "\""},
      {"udp-multicast-receiver-address", "\"" + kGroup + "\""},
      {"udp-multicast-group", "\"" + kGroup + "\""},
      {"provisioning-retry-interval", "50"},
      {"provisioning-client-priority", "0"},
  };
  // A change whose name is already present overwrites that value in place; a name not among the
  // defaults, such as udp-multicast-sender-priority, is appended at the end instead.
  for (const auto& change : changes) {
    bool found = false;
    for (auto& setting : settings) {
      if (setting.first == change.first) {
        setting.second = change.second;
        found = true;
      }
    }
    if (!found) settings.push_back(change);
  }
  std::string json;
  for (const auto& setting : settings) {
    // An empty value removes the setting altogether, which is how a test asks for an absent
    // setting; for example, {"udp-multicast-receiver-address",""} leaves that key out of the text.
    if (setting.second.empty()) continue;  // left out
    // Entries are joined as "name":value separated by commas, with no enclosing braces; the first
    // two defaults give "network-config":[...],"max-collection-message-size":1048576.
    json += (json.empty() ? "" : ",") + ("\"" + setting.first + "\":" + setting.second);
  }
  return json;
}

// Each test configures one or two daemons through the shared root and runs their handlers on the
// fixture's single thread handler.
class ProvisioningHandlerTest : public ::testing::Test {
 protected:
  // The veth pair must exist before any handler binds to va or vb; peers are forgotten so that no
  // digest noted before this test suppresses a fetch.
  void SetUp() override {
    ASSERT_TRUE(veth_.Ok()) << veth_.Error();
    PeerMaps::ForgetAllPeers();
  }
  // The thread handler is stopped first, so no worker is still noting a peer's digest when the
  // peers are forgotten.
  void TearDown() override {
    threads_->Stop();
    PeerMaps::ForgetAllPeers();
  }
  // Configures `domain` with the given settings text and returns the root's configurator, which
  // the handler then reads.
  std::shared_ptr<plenar::PlenarConfiguratorIf> Configured(const std::string& domain,
                                                           const std::string& settings) {
    root_.Configure(domain, settings);
    return root_.Configurator();
  }

  socket_test::VethPair veth_{"va", "fe80::a", "vb", "fe80::b"};
  ConfiguredRoot root_{"a.example"};
  std::shared_ptr<thread_handler::ThreadHandler> threads_ = std::make_shared<thread_handler::ThreadHandler>();
};

TEST_F(ProvisioningHandlerTest, PortsOutOfRangeRejectTheConfiguration) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;
    bool accepted;
    std::string warning;
  } cases[] = {
      {"highest ports", {{"udp-port", "65535"}, {"tcp-port", "65535"}}, true, ""},
      {"udp port 65536", {{"udp-port", "65536"}}, false, "ProvisioningHandlerImpl: UDP Port out of range"},
      {"negative udp port", {{"udp-port", "-1"}}, false, "ProvisioningHandlerImpl: UDP Port out of range"},
      {"tcp port 65536", {{"tcp-port", "65536"}}, false, "ProvisioningHandlerImpl: TCP Port out of range"},
      {"tcp port as text",
       {{"tcp-port", "\"99999\""}},
       false,
       "ProvisioningHandlerImpl: TCP Port out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configurator = Configured("a.example", Settings(c.changes));
    CacheNode node(configurator, threads_);
    LogCapture log;
    plenar::ProvisioningHandler handler;
    // Configure reports acceptance directly: out-of-range ports make it return false, and 65535 is
    // still in range.
    EXPECT_EQ(handler.Configure("plenar.a.example", node.cache, configurator, threads_), c.accepted);
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    }
    // Start is called even after a rejected Configure; the service start line must then be absent,
    // so a rejected configuration starts nothing.
    handler.Start();
    EXPECT_EQ(log.Contains("Starting manifest provisioning service"), c.accepted) << log.Text();
    handler.Shutdown();
  }
  // A rejected UDP port ends the reading: the TCP port is not even looked at.
  auto configurator = Configured("a.example", Settings({{"udp-port", "70000"}}));
  CacheNode node(configurator, threads_);
  LogCapture log;
  plenar::ProvisioningHandler handler;
  EXPECT_FALSE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
  EXPECT_FALSE(log.Contains("name = tcp-port")) << log.Text();
}

// Bad multicast settings differ from bad ports: Configure still succeeds, but provisioning is
// skipped and Start starts no service.
TEST_F(ProvisioningHandlerTest, UnusableMulticastSettingsLeaveProvisioningEmpty) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;
    std::string warning;
  } cases[] = {
      {"receiver address not IPv6", {{"udp-multicast-receiver-address", "\"ff02::zz\""}}, ""},
      {"receiver address absent", {{"udp-multicast-receiver-address", ""}}, ""},
      {"group empty",
       {{"udp-multicast-group", "\"\""}},
       "ProvisioningHandlerImpl: UDP multicast group is empty"},
      {"group an IPv4 address",
       {{"udp-multicast-group", "\"239.1.1.1\""}},
       "ProvisioningHandlerImpl: UDP multicast group is empty"},
      {"sender address absent",
       {{"udp-multicast-sender-address", ""}},
       "ProvisioningHandlerImpl: UDP multicast sender address is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configurator = Configured("a.example", Settings(c.changes));
    CacheNode node(configurator, threads_);
    LogCapture log;
    plenar::ProvisioningHandler handler;
    // The result is true in every case, so unusable multicast settings never fail the whole
    // configuration.
    EXPECT_TRUE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    }
    EXPECT_TRUE(
        log.Contains("ProvisioningHandlerImpl: Provisioning configuration skipped: error with udp-multicast "
                     "configuration parameter(s)"))
        << log.Text();
    handler.Start();
    EXPECT_FALSE(log.Contains("Starting manifest")) << log.Text();
    handler.Shutdown();
  }
}

TEST_F(ProvisioningHandlerTest, WithoutInterfacesNothingIsCreated) {
  // An empty string drops network-config from the settings entirely, whereas "[]" passes an empty
  // array; both must lead to the same outcome.
  for (const std::string interfaces : {"", "[]"}) {
    SCOPED_TRACE(interfaces);
    auto configurator = Configured("a.example", Settings({}, interfaces));
    CacheNode node(configurator, threads_);
    LogCapture log;
    plenar::ProvisioningHandler handler;
    EXPECT_TRUE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
    EXPECT_TRUE(log.Contains(
        "ProvisioningHandlerImpl: No interfaces configured, cannot start manifest provisioning sockets"))
        << log.Text();
    // Nothing else is read.
    EXPECT_FALSE(log.Contains("name = udp-port")) << log.Text();
    handler.Start();
    handler.Shutdown();
    EXPECT_FALSE(log.Contains("Starting manifest")) << log.Text();
  }
}

// Zero is accepted but warned about; the listener still starts.
TEST_F(ProvisioningHandlerTest, ZeroMaximumSizeIsAcceptedWithAWarning) {
  auto configurator = Configured("a.example", Settings({{"max-collection-message-size", "0"}}));
  CacheNode node(configurator, threads_);
  LogCapture log;
  plenar::ProvisioningHandler handler;
  EXPECT_TRUE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
  EXPECT_TRUE(log.Contains("ProvisioningHandlerImpl: Maximum collection message size is 0")) << log.Text();
  handler.Start();
  // Only the listener service is checked here, because its start shows the zero size did not stop
  // the clients from being created.
  EXPECT_TRUE(log.Contains("Starting manifest listener service")) << log.Text();
  handler.Shutdown();
}

TEST_F(ProvisioningHandlerTest, SenderPriorityIsSetOnlyWhenConfigured) {
  const struct {
    const char* name;
    std::string value;
    bool set;
  } cases[] = {
      {"absent", "", false}, {"zero", "0", true}, {"six", "6", true}, {"unreadable", "\"high\"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configurator = Configured("a.example", Settings({{"udp-multicast-sender-priority", c.value}}));
    CacheNode node(configurator, threads_);
    LogCapture log;
    plenar::ProvisioningHandler handler;
    ASSERT_TRUE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
    handler.Start();
    // Matches the exact value and interface; the next check makes sure no priority line of any
    // kind appears when none is configured.
    EXPECT_EQ(log.Contains("Setting UDP multicast priority to value " + c.value + " for interface va"), c.set)
        << log.Text();
    EXPECT_EQ(log.Contains("Setting UDP multicast priority"), c.set) << log.Text();
    handler.Shutdown();
  }
}

TEST_F(ProvisioningHandlerTest, EachInterfaceGetsAServerAndAClientServersFirst) {
  auto configurator =
      Configured("a.example", Settings({}, R"([{"network-interface":"va","tcp-address":"fe80::a"},)"
                                           R"({"network-interface":"vb","tcp-address":"fe80::b"}])"));
  CacheNode node(configurator, threads_);
  LogCapture log;
  plenar::ProvisioningHandler handler;
  ASSERT_TRUE(handler.Configure("plenar.a.example", node.cache, configurator, threads_));
  handler.Start();
  const std::string text = log.Text();
  // find returns the first occurrence of each start line, so the comparisons below order the first
  // start of every instance.
  const std::size_t serverA =
      text.find("Starting manifest provisioning service. Instance Id: 'plenar.a.example-va-server'");
  const std::size_t serverB =
      text.find("Starting manifest provisioning service. Instance Id: 'plenar.a.example-vb-server'");
  const std::size_t clientA =
      text.find("Starting manifest listener service. Instance Id: 'plenar.a.example-va-client'");
  const std::size_t clientB =
      text.find("Starting manifest listener service. Instance Id: 'plenar.a.example-vb-client'");
  ASSERT_NE(serverA, std::string::npos) << text;
  ASSERT_NE(serverB, std::string::npos) << text;
  ASSERT_NE(clientA, std::string::npos) << text;
  ASSERT_NE(clientB, std::string::npos) << text;
  // Servers start before any client, and both servers and clients start in the configured
  // interface order va, vb.
  EXPECT_LT(serverA, serverB);
  EXPECT_LT(serverB, clientA);
  EXPECT_LT(clientA, clientB);
  EXPECT_TRUE(log.Contains("ProvisioningServer-plenar.a.example-va: ")) << text;
  EXPECT_TRUE(log.Contains("ProvisioningClient-plenar.a.example-vb: ")) << text;
  // Starting the va server also creates a connector for the other configured interface vb at its
  // own address.
  EXPECT_TRUE(log.Contains("ProvisioningServer-vb-Connector: New connector with IP:fe80::b PORT:5115 IF:vb"))
      << text;
  handler.Shutdown();
  const std::string after = log.Text();
  // Comparing the last server shutdown with the first client shutdown shows that every server
  // stops before any client does.
  const std::size_t shutServer = after.rfind("Shutting down Provisioning Server");
  const std::size_t shutClient = after.find("Shutting down Provisioning Client");
  ASSERT_NE(shutServer, std::string::npos);
  ASSERT_NE(shutClient, std::string::npos);
  EXPECT_LT(shutServer, shutClient);
  // There is one server and one client per configured interface, so each shutdown line appears
  // exactly twice.
  EXPECT_EQ(log.Count("Shutting down Provisioning Server"), 2u);
  EXPECT_EQ(log.Count("Shutting down Provisioning Client"), 2u);
}

// Two daemons' provisioning in one process: A on va, B on vb, each with its own caches.
TEST_F(ProvisioningHandlerTest, TwoDaemonsExchangeTheirLocalCollections) {
  auto configuratorA = Configured("a.example", Settings());
  CacheNode nodeA(configuratorA, threads_);
  auto configuratorB =
      Configured("b.example", Settings({}, R"([{"network-interface":"vb","tcp-address":"fe80::b"}])"));
  CacheNode nodeB(configuratorB, threads_);
  const std::vector<std::string> manifestsA = {SignedManifest("navi", "a.example", "eu")};
  const std::vector<std::string> manifestsB = {SignedManifest("radio", "b.example", "us")};
  // Local collections are set before Start, so each daemon's first announcement already carries a
  // non-empty digest for the other to fetch.
  nodeA.SetLocal(manifestsA);
  nodeB.SetLocal(manifestsB);

  plenar::ProvisioningHandler handlerA;
  plenar::ProvisioningHandler handlerB;
  ASSERT_TRUE(handlerA.Configure("plenar.a.example", nodeA.cache, configuratorA, threads_));
  ASSERT_TRUE(handlerB.Configure("plenar.b.example", nodeB.cache, configuratorB, threads_));
  handlerA.Start();
  handlerB.Start();
  // Each side must end up holding the other's collection under its own address, in both
  // directions.
  EXPECT_TRUE(WaitUntil([&] { return nodeB.Holds("fe80::a", CollectionDigest(manifestsA)); }));
  EXPECT_TRUE(WaitUntil([&] { return nodeA.Holds("fe80::b", CollectionDigest(manifestsB)); }));
  EXPECT_TRUE(nodeB.MaySubscribe("navi.a.example", "eu"));
  EXPECT_TRUE(nodeA.MaySubscribe("radio.b.example", "us"));

  // A change on A reaches B.
  const std::vector<std::string> changedA = {
      SignedManifest("navi", "a.example", "asia", "2024-04-01T10:00:00")};
  // The replacement differs in region and in its extra timestamp argument, so its collection
  // digest differs from the earlier one.
  nodeA.SetLocal(changedA);
  EXPECT_TRUE(WaitUntil([&] { return nodeB.MaySubscribe("navi.a.example", "asia"); }));
  // The old grant is gone, so the remote collection is replaced rather than merged with the
  // earlier one.
  EXPECT_FALSE(nodeB.MaySubscribe("navi.a.example", "eu"));
  // The capabilities change before the collection's version is written.
  EXPECT_TRUE(WaitUntil([&] { return nodeB.Holds("fe80::a", CollectionDigest(changedA)); }));

  handlerA.Shutdown();
  handlerB.Shutdown();
}

// A announces regularly only every ten minutes here: within the time-outs, only the announcements that
// changes make at once can bring them to B.
TEST_F(ProvisioningHandlerTest, PeerFollowsChangesLongBeforeTheNextRegularAnnouncement) {
  auto configuratorA = Configured("a.example", Settings());
  CacheNode nodeA(configuratorA, threads_);
  auto configuratorB =
      Configured("b.example", Settings({}, R"([{"network-interface":"vb","tcp-address":"fe80::b"}])"));
  CacheNode nodeB(configuratorB, threads_);

  LogCapture log;
  // The constructor argument is the regular announcement interval in milliseconds: 10 * 60 * 1000
  // = 600000 ms, far longer than any wait in this test.
  plenar::ProvisioningHandlerImpl handlerA(10 * 60 * 1000);
  plenar::ProvisioningHandler handlerB;
  ASSERT_TRUE(handlerA.Configure("plenar.a.example", nodeA.cache, configuratorA, threads_));
  ASSERT_TRUE(handlerB.Configure("plenar.b.example", nodeB.cache, configuratorB, threads_));
  handlerA.Start();
  handlerB.Start();
  // Both have made their first announcement (B fetches only after its own); A's, of its still empty
  // collection, started no fetch, and A's next regular one is ten minutes away.
  ASSERT_TRUE(WaitUntil([&] {
    return log.Contains("broadcast successfully on 'plenar.a.example-va-server'") &&
           log.Contains("broadcast successfully on 'plenar.b.example-vb-server'");
  })) << log.Text();

  // The first change grants navi in eu; the second replaces it with navi in asia and adds maps in
  // us.
  const std::vector<std::vector<std::string>> changes = {
      {SignedManifest("navi", "a.example", "eu")},
      {SignedManifest("navi", "a.example", "asia", "2024-04-01T10:00:00"),
       SignedManifest("maps", "a.example", "us")},
  };
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change.size());
    nodeA.SetLocal(change);
    // B must hold each change's digest, and the log must show A announced it at once rather than
    // at its regular interval.
    EXPECT_TRUE(WaitUntil([&] { return nodeB.Holds("fe80::a", CollectionDigest(change)); })) << log.Text();
    EXPECT_TRUE(WaitUntil([&] {
      return log.Contains("Changed digest '" + CollectionDigest(change) +
                          "' announced at once on 'plenar.a.example-va-server'");
    }));
  }
  // The final grants reflect only the second change: eu is withdrawn, while asia and maps are
  // granted.
  EXPECT_TRUE(nodeB.MaySubscribe("navi.a.example", "asia"));
  EXPECT_FALSE(nodeB.MaySubscribe("navi.a.example", "eu"));
  EXPECT_TRUE(nodeB.MaySubscribe("maps.a.example", "us"));

  handlerA.Shutdown();
  handlerB.Shutdown();
}

}  // namespace
