// Every query kind end to end: the client's frame read by the daemon half of the codec over a real
// socket, the answer built by the daemon half and decoded by the client.
#include <gtest/gtest.h>

#include "QueryClientFixture.h"

namespace query_client_test {
namespace {

using namespace capability_query_if;

using HandleRequestQueries = QueryClientFixture;

// The responder allows only the action "read". This one test therefore checks both verdicts and
// that every request field reaches the daemon intact, including an empty resource and an
// IPv6-style domain.
TEST_F(HandleRequestQueries, ActionQueryCarriesEveryFieldAndReturnsTheVerdict) {
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, query.action == "read",
                                                               query.requestId);
  });
  bool allowed = false;
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"zone1.ab12", "tcp", "svc", "r1", "read"}, allowed));
  EXPECT_TRUE(allowed);
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"fd00::1", "udp", "other", "", "write"}, allowed));
  EXPECT_FALSE(allowed);

  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(kActionQuery, received[0].type);
  EXPECT_EQ("zone1.ab12", received[0].domain);
  EXPECT_EQ("tcp", received[0].protocol);
  EXPECT_EQ("svc", received[0].service);
  EXPECT_EQ("r1", received[0].resource);
  EXPECT_EQ("read", received[0].action);
  EXPECT_EQ("fd00::1", received[1].domain);
  EXPECT_EQ("", received[1].resource);
  // Each query has its own request identifier; both travel on the one connection.
  EXPECT_EQ(1u, received[0].requestId);
  EXPECT_EQ(2u, received[1].requestId);
  // Both queries reuse the connection opened by the first one.
  EXPECT_EQ(1u, daemon_->ConnectionCount());
}

TEST_F(HandleRequestQueries, ServiceOfferingQueryCarriesThePort) {
  // Allowing only port 443 also tells apart the largest 16-bit port, 65535, which must travel
  // unchanged.
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, query.port == 443,
                                                               query.requestId);
  });
  bool allowed = false;
  ASSERT_EQ(kQueryOk, client_->IsServiceOfferingAllowed({"app.zone1.ab12", "tcp", "https", 443}, allowed));
  EXPECT_TRUE(allowed);
  ASSERT_EQ(kQueryOk, client_->IsServiceOfferingAllowed({"app.zone1.ab12", "tcp", "https", 65535}, allowed));
  EXPECT_FALSE(allowed);

  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(kServiceOfferingQuery, received[0].type);
  EXPECT_EQ("app.zone1.ab12", received[0].domain);
  EXPECT_EQ("tcp", received[0].protocol);
  EXPECT_EQ("https", received[0].service);
  EXPECT_EQ(443, received[0].port);
  EXPECT_EQ(65535, received[1].port);
}

TEST_F(HandleRequestQueries, SecurityLevelQueryReturnsEachLevel) {
  daemon_->SetResponder([](const QueryRequestItem& query) {
    // The level to answer travels in the port of the query.
    return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(
        static_cast<SecurityLevel>(static_cast<int8_t>(query.port)), query.requestId);
  });
  // Negative levels pass through the port as their byte. For example, -1 becomes uint8_t 255,
  // which is port 255; the responder casts 255 back through int8_t to -1. The client must then
  // decode the level with its sign.
  for (const int level : {0, 1, 2, -1, -2, -3}) {
    SCOPED_TRACE(level);
    SecurityLevel answer = kSecurityLevelAny;
    ASSERT_EQ(kQueryOk,
              client_->GetSecurityLevel(
                  {"fd00::1", "tcp", "svc", static_cast<uint16_t>(static_cast<uint8_t>(level))}, answer));
    EXPECT_EQ(level, answer);
  }
  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(kSecurityLevelQuery, received[0].type);
  EXPECT_EQ("fd00::1", received[0].domain);
  EXPECT_EQ("svc", received[0].service);
}

TEST_F(HandleRequestQueries, ClientCapabilitiesQueryReturnsStatusAndMatches) {
  const std::vector<ClientCapability> rows = {{"app.zone1.ab12", "tcp", "svc", "", ",read,"},
                                              {"web.zone1.ab12", "udp", "feed", "r1", ",publish,subscribe,"}};
  // The responder is given the same two rows for every status. The client is expected to return
  // rows only with kCapabilitiesFound, and none for the other statuses.
  const struct {
    ECapabilityQueryStatus status;
    std::size_t expectedRows;
  } kCases[] = {{kCapabilitiesFound, 2},
                {kNoCapabilitiesFound, 0},
                {kTooManyCapabilities, 0},
                {kInvalidCapabilityRequest, 0}};
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.status);
    // `testCase` is captured by reference and the responder is replaced before each query, so
    // every answer uses the current case's status.
    daemon_->SetResponder([&rows, &testCase](const QueryRequestItem& query) {
      return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(testCase.status, rows,
                                                                                  query.requestId);
    });
    ECapabilityQueryStatus status = kCapabilitiesFound;
    // Starting from a stale row shows that the client replaces the output vector rather than
    // appending to it.
    std::vector<ClientCapability> result = {{"stale", "", "", "", ""}};
    ASSERT_EQ(kQueryOk,
              client_->GetClientCapabilities({"zone1.ab12", "tcp", "svc", "r1", "read"}, status, result));
    EXPECT_EQ(testCase.status, status);
    ASSERT_EQ(testCase.expectedRows, result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
      EXPECT_EQ(rows[i].domain, result[i].domain);
      EXPECT_EQ(rows[i].protocol, result[i].protocol);
      EXPECT_EQ(rows[i].service, result[i].service);
      EXPECT_EQ(rows[i].resource, result[i].resource);
      EXPECT_EQ(rows[i].action, result[i].action);
    }
  }
  // at(0) is the query from the first loop pass; the remaining passes send the same request.
  const QueryRequestItem first = daemon_->Received().at(0);
  EXPECT_EQ(kClientCapabilitiesQuery, first.type);
  EXPECT_EQ("zone1.ab12", first.domain);
  EXPECT_EQ("tcp", first.protocol);
  EXPECT_EQ("svc", first.service);
  EXPECT_EQ("r1", first.resource);
  EXPECT_EQ("read", first.action);
}

// An empty domain and service, 0xFFFF as the port and kSecurityLevelAny are sent as given, and the
// daemon must read them back unchanged.
TEST_F(HandleRequestQueries, ServerCapabilitiesQueryCarriesWildcardsAndReturnsMatches) {
  const std::vector<ServerCapability> rows = {
      {"app.zone1.ab12", "tcp", "https", 443, kSecurityLevelConfidential},
      {"web.zone1.ab12", "udp", "feed", 30490, kSecurityLevelNone}};
  daemon_->SetResponder([&rows](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(kCapabilitiesFound, rows,
                                                                                query.requestId);
  });
  ECapabilityQueryStatus status = kInvalidCapabilityRequest;
  std::vector<ServerCapability> result;
  ASSERT_EQ(kQueryOk,
            client_->GetServerCapabilities({"", "tcp", "", 0xFFFF, kSecurityLevelAny}, status, result));
  EXPECT_EQ(kCapabilitiesFound, status);
  ASSERT_EQ(2u, result.size());
  EXPECT_EQ("app.zone1.ab12", result[0].domain);
  EXPECT_EQ("https", result[0].service);
  EXPECT_EQ(443, result[0].port);
  EXPECT_EQ(kSecurityLevelConfidential, result[0].securityLevel);
  EXPECT_EQ("udp", result[1].protocol);
  EXPECT_EQ(30490, result[1].port);
  EXPECT_EQ(kSecurityLevelNone, result[1].securityLevel);

  // The second call reuses `result`, which still holds two rows; an answer with no rows has to
  // leave it empty.
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(kNoCapabilitiesFound, {},
                                                                                query.requestId);
  });
  ASSERT_EQ(kQueryOk,
            client_->GetServerCapabilities({"x.ab12", "", "", 80, kSecurityLevelAuthentic}, status, result));
  EXPECT_EQ(kNoCapabilitiesFound, status);
  EXPECT_TRUE(result.empty());

  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(kServerCapabilitiesQuery, received[0].type);
  EXPECT_EQ("tcp", received[0].protocol);
  EXPECT_EQ(0xFFFF, received[0].port);
  EXPECT_EQ(kSecurityLevelAny, received[0].securityLevel);
  EXPECT_EQ("x.ab12", received[1].domain);
  EXPECT_EQ(80, received[1].port);
  EXPECT_EQ(kSecurityLevelAuthentic, received[1].securityLevel);
}

TEST_F(HandleRequestQueries, ReloadReturnsTheDaemonsReturnCode) {
  // The default responder answers a reload with return code 1. A reload carries request identifier
  // 0, not a query's counter value.
  EXPECT_EQ(1, client_->ReloadManifests());
  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(kReloadManifests, received[0].type);
  EXPECT_EQ(0u, received[0].requestId);

  // A daemon that refuses the reload (the peer may not reload) answers with return code 0.
  daemon_->SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kReloadManifestsResponse, false,
                                                               query.requestId);
  });
  // The verdict false turns into return code 0 rather than an error status.
  EXPECT_EQ(0, client_->ReloadManifests());
}

// The identifiers come out as 1, 0, 2: the reload between the two queries does not take a number
// from the query counter.
TEST_F(HandleRequestQueries, ReloadDoesNotDisturbTheRequestIdsOfQueries) {
  bool allowed = true;
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"a.b", "tcp", "s", "", "x"}, allowed));
  ASSERT_EQ(1, client_->ReloadManifests());
  ASSERT_EQ(kQueryOk, client_->IsActionAllowed({"a.b", "tcp", "s", "", "x"}, allowed));
  const std::vector<QueryRequestItem> received = daemon_->Received();
  ASSERT_EQ(3u, received.size());
  EXPECT_EQ(1u, received[0].requestId);
  EXPECT_EQ(0u, received[1].requestId);
  EXPECT_EQ(2u, received[2].requestId);
}

}  // namespace
}  // namespace query_client_test
