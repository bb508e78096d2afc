// The daemon answers every kind of capability query over its real socket, from a signed local collection,
// and survives clients that misbehave.
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CapabilityQueryProtocol.h"
#include "DaemonTest.h"
#include "UnixStreamClientConnector.h"

namespace plenar_it {
namespace {

using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;

// Each test here calls StartDaemon before connecting, so every expected answer below follows from
// the collection the daemon reads when it starts.
class PlenarQueriesTest : public DaemonTest {};

TEST_F(PlenarQueriesTest, ActionQueries) {
  StartDaemon();
  auto client = Connect();
  ASSERT_TRUE(client->Connected());
  struct Case {
    QueryAction action;
    bool allowed;
  };
  // Each case pairs a query of domain, protocol, service, resource and action with the expected
  // answer; pairs that differ in one field, such as navi's subscribe against publish or logger's
  // read_data against read, show that the action word must match as a whole.
  const Case cases[] = {
      {{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}, true},
      {{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}, false},
      {{"media.app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}, true},
      // A domain grants what any application below it may do; an address stands for its domains.
      {{"app.vehicle.example", "mqtt", "position", "gps/fix", "publish"}, true},
      {{"vehicle.example", "mqtt", "position", "gps/fix", "subscribe"}, true},
      {{"fd00::10", "mqtt", "position", "gps/fix", "subscribe"}, true},
      {{"fd00:0::10", "mqtt", "position", "gps/fix", "subscribe"}, true},
      {{"fd00::99", "mqtt", "position", "gps/fix", "subscribe"}, false},
      {{"diag.vehicle.example", "mqtt", "position", "gps/fix", "publish"}, false},
      // A capability without resource covers every resource.
      {{"fd00::21", "mqtt", "position", "gps/raw", "subscribe"}, true},
      {{"logger.diag.vehicle.example", "tcp", "dlt", "trace/app_1", "read_data"}, true},
      {{"logger.diag.vehicle.example", "tcp", "dlt", "trace/app_1", "read"}, false},
      {{"logger.diag.vehicle.example", "tcp", "dlt", "trace/app_2", "write"}, false},
      // "all" allows every action; MQTT actions other than the three messaging ones need no service match.
      {{"navi.app.vehicle.example", "someip", "radio", "", "tune"}, true},
      {{"navi.app.vehicle.example", "mqtt", "anything", "", "connect"}, true},
      {{"media.app.vehicle.example", "mqtt", "anything", "", "connect"}, false},
      // Upper case is the same; quotes never reach the database.
      {{"NAVI.APP.VEHICLE.EXAMPLE", "MQTT", "POSITION", "GPS/FIX", "SUBSCRIBE"}, true},
      {{"navi.app.vehicle.example", "mqtt", "position' OR '1'='1", "gps/fix", "subscribe"}, false},
  };
  for (const Case& c : cases) {
    // The trace rebuilds the query as "domain protocol#service#resource action" so a failing
    // expectation names its case; EXPECT_EQ does not stop the loop, so every case is checked in
    // one run.
    SCOPED_TRACE(c.action.domain + " " + c.action.protocol + "#" + c.action.service + "#" +
                 c.action.resource + " " + c.action.action);
    // All cases go over the one connection opened above, in sequence.
    EXPECT_EQ(client->IsActionAllowed(c.action), c.allowed);
  }
}

TEST_F(PlenarQueriesTest, ServiceOfferingAndSecurityLevelQueries) {
  StartDaemon();
  auto client = Connect();
  struct Offering {
    QueryService service;
    bool allowed;
  };
  // Port 30501 and port 0 are allowed while 30502 is refused, so a query with a concrete port must
  // meet the granted one.
  const Offering offerings[] = {
      {{"navi.app.vehicle.example", "someip", "route", 30501}, true},
      {{"navi.app.vehicle.example", "someip", "route", 0}, true},  // port 0: any port
      {{"navi.app.vehicle.example", "someip", "route", 30502}, false},
      {{"fd00::10", "someip", "route", 30501}, true},
      {{"media.app.vehicle.example", "someip", "route", 30501}, false},
      {{"app.vehicle.example", "http", "status", 8080}, true},
  };
  for (const Offering& o : offerings) {
    SCOPED_TRACE(o.service.domain + " " + o.service.service + ":" + std::to_string(o.service.port));
    EXPECT_EQ(client->IsServiceOfferingAllowed(o.service), o.allowed);
  }
  struct Level {
    QueryService service;
    int level;
  };
  // An empty domain asks for the level a service is declared with; -1 is the answer wherever
  // nothing matches, as for the unknown service and for fd00::99.
  const Level levels[] = {
      {{"", "someip", "radio", 0}, 2},
      {{"", "http", "status", 0}, 0},
      {{"", "someip", "route", 0}, 1},
      {{"", "someip", "unknown", 0}, -1},
      // Without a service name: the servers on that port of the applications at the address.
      {{"fd00::11", "someip", "", 30490}, 2},
      {{"fd00::11", "http", "", 8080}, 0},
      {{"fd00::99", "someip", "", 30490}, -1},
  };
  for (const Level& l : levels) {
    SCOPED_TRACE(l.service.domain + " " + l.service.service + ":" + std::to_string(l.service.port));
    EXPECT_EQ(client->GetSecurityLevel(l.service), l.level);
  }
}

TEST_F(PlenarQueriesTest, CapabilityQueries) {
  StartDaemon();
  auto client = Connect();

  // Empty fields leave that part of the query open: only the domain is given, and both entries
  // come back under logger's full domain, so a parent domain returns the applications below it.
  auto clients = client->GetClientCapabilities({"diag.vehicle.example", "", "", "", ""});
  EXPECT_EQ(clients.status, 0);
  ASSERT_EQ(clients.entries.size(), 2u);
  for (const ClientCapability& entry : clients.entries)
    EXPECT_EQ(entry.domain, "logger.diag.vehicle.example");

  clients = client->GetClientCapabilities({"", "mqtt", "position", "gps/fix", "publish"});
  EXPECT_EQ(clients.status, 0);
  ASSERT_EQ(clients.entries.size(), 1u);
  EXPECT_EQ(clients.entries[0].domain, "media.app.vehicle.example");
  // The actions come back as one string with a comma at each end and between words, here subscribe
  // then publish.
  EXPECT_EQ(clients.entries[0].action, ",subscribe,publish,");

  // An all-empty query returns every client capability in the collection: six.
  EXPECT_EQ(client->GetClientCapabilities({}).entries.size(), 6u);
  // Status 1 is a well-formed query with nothing found, while -1 answers a field holding a
  // character the daemon rejects, here the semicolon.
  EXPECT_EQ(client->GetClientCapabilities({"", "", "nothing", "", ""}).status, 1);
  EXPECT_EQ(client->GetClientCapabilities({"", "mq;tt", "", "", ""}).status, -1);

  // Port 0xFFFF and kSecurityLevelAny leave port and level open; two SOME/IP servers match.
  auto servers =
      client->GetServerCapabilities({"", "someip", "", 0xFFFF, capability_query_if::kSecurityLevelAny});
  EXPECT_EQ(servers.status, 0);
  ASSERT_EQ(servers.entries.size(), 2u);
  // The domain narrows to applications below app.vehicle.example and the level to confidential,
  // leaving only media's radio server on 30490.
  servers = client->GetServerCapabilities(
      {"app.vehicle.example", "", "", 0xFFFF, capability_query_if::kSecurityLevelConfidential});
  ASSERT_EQ(servers.entries.size(), 1u);
  EXPECT_EQ(servers.entries[0].domain, "media.app.vehicle.example");
  EXPECT_EQ(servers.entries[0].service, "radio");
  EXPECT_EQ(servers.entries[0].protocol, "someip");
  EXPECT_EQ(servers.entries[0].port, 30490);
  EXPECT_EQ(servers.entries[0].securityLevel, capability_query_if::kSecurityLevelConfidential);
  // With port 1 the port is no longer open, and no server has it, so the status is 1.
  EXPECT_EQ(client->GetServerCapabilities({"", "", "", 1, capability_query_if::kSecurityLevelAny}).status, 1);
}

TEST_F(PlenarQueriesTest, CapabilityListsOverTheConfiguredMaximumAreTooMany) {
  // With a maximum of 2, the SOME/IP query that finds two servers still gets status 0, while the
  // unrestricted query finds more and gets status 2 with an empty list, not a shortened one.
  config_["max-size-of-get-capabilities-response"] = "2";
  StartDaemon();
  auto client = Connect();
  EXPECT_EQ(client->GetServerCapabilities({"", "someip", "", 0xFFFF, capability_query_if::kSecurityLevelAny})
                .status,
            0);
  const auto all =
      client->GetServerCapabilities({"", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny});
  EXPECT_EQ(all.status, 2);
  EXPECT_TRUE(all.entries.empty());
}

TEST_F(PlenarQueriesTest, ClientsThatSendGarbageOrLeaveMidQueryDoNotDisturbOthers) {
  StartDaemon();
  auto steady = Connect();
  const QueryAction allowed{"navi.app.vehicle.example", "mqtt", "position", "gps/fix", "subscribe"};
  ASSERT_TRUE(steady->IsActionAllowed(allowed));

  // Only the second frame has 0xff at indexes 2 and 3, which the branch below picks out; that
  // client disconnects with its frame unfinished, and for each other frame the test waits for the
  // daemon to close the connection.
  const std::vector<std::vector<uint8_t>> garbage = {
      {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01},
      {1, 1, 0xff, 0xff, 1, 2, 3},  // announces 65535 bytes, then leaves
      {1, 7, 0, 2, 8, 1},           // unknown protocol version
      {1, 1, 0, 4, 0xff, 0xff, 0xff, 0xff},
  };
  for (const auto& bytes : garbage) {
    brimor_socket::UnixStreamClientConnector connector(kQuerySocket, 30000, "Garbage");
    auto connection = connector.EstablishConnection();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->Write(bytes), static_cast<long>(bytes.size()));
    if (bytes[3] == 0xff && bytes[2] == 0xff) {
      connection->Disconnect();  // mid-frame
    } else {
      // ReadNBytes(1) coming back empty is taken as the daemon having closed the connection rather
      // than answering.
      EXPECT_TRUE(connection->ReadNBytes(1).empty()) << "the daemon kept a connection that sent garbage";
    }
    // The steady client, connected before any garbage, must still be answered after each frame.
    EXPECT_TRUE(steady->IsActionAllowed(allowed));
  }
  {
    // Leaves right after its query, before the answer.
    QueryClient leaving(kQuerySocket);
    // A well-formed client-capabilities query is written raw and the connection dropped at once,
    // so the daemon's answer goes to a peer that has gone.
    leaving.Connection().Write(
        capability_query_if::CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg({}, 1));
    leaving.Connection().Disconnect();
  }
  EXPECT_TRUE(steady->IsActionAllowed(allowed));
  // A connection opened after all this shows new clients are still accepted, and StopDaemon
  // returning 0 shows the daemon exits with status 0.
  auto late = Connect();
  EXPECT_TRUE(late->IsActionAllowed(allowed));
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(PlenarQueriesTest, ManyClientsAtOnce) {
  StartDaemon();
  constexpr int kClients = 8;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kClients; ++i) {
    // Each thread owns its QueryClient, so eight connections run at once; adding i shifts the
    // alternation so that at any n four threads expect allowed and four refused, 1600 queries in
    // all.
    threads.emplace_back([&wrong, i] {
      QueryClient client(kQuerySocket);
      for (int n = 0; n < 200; ++n) {
        const bool expectAllowed = (n + i) % 2 == 0;
        // Media is granted publish on this resource but not delete, so the action word alone
        // decides the expected answer.
        const QueryAction action{"media.app.vehicle.example", "mqtt", "position", "gps/fix",
                                 expectAllowed ? "publish" : "delete"};
        // Threads only count mismatches in the atomic; the single EXPECT after the joins checks
        // the total.
        if (client.IsActionAllowed(action) != expectAllowed) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace plenar_it
