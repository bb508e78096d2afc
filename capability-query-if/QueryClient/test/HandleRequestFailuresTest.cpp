// What the client reports when the daemon cannot be reached, breaks off, or answers something else.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "QueryClientFixture.h"
#include "SocketTestSupport.h"

namespace query_client_test {
namespace {

using namespace capability_query_if;

using HandleRequestFailures = QueryClientFixture;

using Operation = std::function<int32_t(HandleRequest&)>;

// Each helper discards the answer and returns only the status, which is all these tests compare.
int32_t AskAction(HandleRequest& client) {
  bool allowed = false;
  return client.IsActionAllowed({"a.b", "tcp", "s", "", "read"}, allowed);
}
int32_t AskOffering(HandleRequest& client) {
  bool allowed = false;
  return client.IsServiceOfferingAllowed({"a.b", "tcp", "s", 1}, allowed);
}
int32_t AskLevel(HandleRequest& client) {
  SecurityLevel level = kSecurityLevelUnknown;
  return client.GetSecurityLevel({"a.b", "tcp", "s", 1}, level);
}
int32_t AskClientCaps(HandleRequest& client) {
  ECapabilityQueryStatus status = kCapabilitiesFound;
  std::vector<ClientCapability> caps;
  return client.GetClientCapabilities({}, status, caps);
}
int32_t AskServerCaps(HandleRequest& client) {
  ECapabilityQueryStatus status = kCapabilitiesFound;
  std::vector<ServerCapability> caps;
  // Port 0xFFFF and kSecurityLevelAny are the match-anything values of the server filter.
  return client.GetServerCapabilities({"", "", "", 0xFFFF, kSecurityLevelAny}, status, caps);
}
int32_t Reload(HandleRequest& client) { return client.ReloadManifests(); }

// Six operations; the connection count in the reconnect test relies on this number.
const struct {
  const char* name;
  Operation operation;
} kOperations[] = {{"action", AskAction},          {"offering", AskOffering},      {"level", AskLevel},
                   {"client caps", AskClientCaps}, {"server caps", AskServerCaps}, {"reload", Reload}};

TEST_F(HandleRequestFailures, NoDaemonListeningMeansCannotConnect) {
  auto client = MakeClient(QuerySocketPath("NobodyListensHere"));
  // With nothing listening, every operation fails before sending and leaves the client
  // unconnected.
  for (const auto& entry : kOperations) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(kQueryCannotConnect, entry.operation(*client));
    EXPECT_FALSE(client->IsConnected());
  }
  EXPECT_EQ(kQueryCannotConnect, client->Connect());
  // With no notifications pending, even a zero time-out has to connect first, and so fails.
  EXPECT_EQ(kQueryCannotConnect, client->WaitForCacheInvalidated(0));
}

TEST_F(HandleRequestFailures, DaemonClosingInsteadOfAnsweringFailsTheExchangeAndTheNextQueryReconnects) {
  for (const auto& entry : kOperations) {
    SCOPED_TRACE(entry.name);
    // With an empty answer the client's read ends short, which ReadFrame reports as
    // kQueryExchangeFailed and which closes the client's connection.
    daemon_->SetResponder([](const QueryRequestItem&) { return std::vector<uint8_t>(); });
    EXPECT_EQ(kQueryExchangeFailed, entry.operation(*client_));
    EXPECT_FALSE(client_->IsConnected());
    daemon_->SetResponder(&FakeQueryDaemon::DefaultAnswer);
    // Not kQueryOk exactly: the reload returns the daemon's code, 0 or 1.
    EXPECT_LE(0, entry.operation(*client_));
  }
  // Every failure closes the connection it used; every success opens a new one and keeps it.
  EXPECT_EQ(std::size(kOperations) + 1, daemon_->ConnectionCount());
}

TEST_F(HandleRequestFailures, AnswerCutShortFailsTheExchange) {
  // Cut after 1, 3 or 5 bytes, inside or just past the four header bytes; in each case ReadFrame
  // sees a short read and reports kQueryExchangeFailed rather than a bad answer.
  for (const std::size_t keep : {1u, 3u, 5u}) {
    SCOPED_TRACE(keep);
    daemon_->SetCloseAfterAnswer(true);
    daemon_->SetResponder([keep](const QueryRequestItem& query) {
      std::vector<uint8_t> frame =
          CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, query.requestId);
      frame.resize(keep);
      return frame;
    });
    EXPECT_EQ(kQueryExchangeFailed, AskAction(*client_));
    EXPECT_FALSE(client_->IsConnected());
  }
}

TEST_F(HandleRequestFailures, AnythingButTheMatchingAnswerIsABadAnswer) {
  const struct {
    const char* name;
    FakeQueryDaemon::Responder responder;
    Operation operation;
  } kCases[] = {
      {"other request id",
       [](const QueryRequestItem& q) {
         // An identifier one higher than the query's: Exchange does not skip a mismatched answer.
         return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, q.requestId + 1);
       },
       AskAction},
      {"answer of another kind",
       [](const QueryRequestItem& q) {
         return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, true,
                                                                    q.requestId);
       },
       AskAction},
      {"protocol version 2",
       [](const QueryRequestItem& q) {
         auto frame = CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, q.requestId);
         frame[1] = 2;
         return frame;
       },
       AskAction},
      {"frame type 3",
       [](const QueryRequestItem& q) {
         auto frame = CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, q.requestId);
         frame[0] = 3;
         return frame;
       },
       AskAction},
      {"payload that is no message",
       [](const QueryRequestItem&) {
         return CapabilityQueryProtocol::ConstructMessage("\xff\xff\xff",
                                                          CapabilityQueryProtocol::kFrameQuery);
       },
       AskOffering},
      {"security level 5",
       [](const QueryRequestItem& q) {
         return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(static_cast<SecurityLevel>(5),
                                                                                q.requestId);
       },
       AskLevel},
      {"capabilities status 7",
       [](const QueryRequestItem& q) {
         // 7 here and -5 below fail IsKnownCapabilityStatus in the client.
         return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(
             static_cast<ECapabilityQueryStatus>(7), {}, q.requestId);
       },
       AskClientCaps},
      {"server capabilities status -5",
       [](const QueryRequestItem& q) {
         return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(
             static_cast<ECapabilityQueryStatus>(-5), {}, q.requestId);
       },
       AskServerCaps},
      {"reload answered as an action",
       [](const QueryRequestItem& q) {
         // kActionResponse differs from the expected kReloadManifestsResponse, so the reload fails
         // before its return code is read.
         return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, q.requestId);
       },
       Reload},
  };
  // Each case must return kQueryBadAnswer and also leave the client disconnected, since every bad
  // answer goes through Fail.
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.name);
    daemon_->SetResponder(testCase.responder);
    EXPECT_EQ(kQueryBadAnswer, testCase.operation(*client_));
    EXPECT_FALSE(client_->IsConnected());
  }
}

TEST_F(HandleRequestFailures, QueryTooLargeForOneFrameIsNotSent) {
  bool allowed = true;
  // 70000 bytes in the domain exceed one frame, so the codec returns an empty frame and Exchange
  // stops before connecting.
  EXPECT_EQ(kQueryNotFramed,
            client_->IsActionAllowed({std::string(70000, 'a'), "tcp", "s", "", "x"}, allowed));
  // The out-parameter keeps its value and no connection reached the daemon.
  EXPECT_TRUE(allowed);
  EXPECT_EQ(0u, daemon_->ConnectionCount());
}

TEST_F(HandleRequestFailures, ConnectionClosedByTheDaemonBetweenQueriesIsReplaced) {
  // The second query must succeed within the same call, so the connection the daemon dropped is
  // replaced inside it.
  ASSERT_EQ(kQueryOk, AskAction(*client_));
  daemon_->DisconnectClients();
  EXPECT_EQ(kQueryOk, AskAction(*client_));
  EXPECT_EQ(2u, daemon_->ConnectionCount());
  // Two received queries show that each call's frame reached the daemon once.
  EXPECT_EQ(2u, daemon_->Received().size());
}

TEST_F(HandleRequestFailures, EachFailureIsLoggedOnceWithItsReason) {
  {
    socket_test::LogCapture log;
    auto client = MakeClient(QuerySocketPath("NobodyListensHere"));
    EXPECT_EQ(kQueryCannotConnect, AskAction(*client));
    // Connect logs this entry itself and Exchange adds none, so it appears exactly once.
    EXPECT_EQ(1u, log.Count("HandleRequest: Cannot connect to the capability query socket"));
  }
  {
    socket_test::LogCapture log;
    daemon_->SetResponder([](const QueryRequestItem& q) {
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, true, q.requestId + 1);
    });
    EXPECT_EQ(kQueryBadAnswer, AskAction(*client_));
    // The fixture's client is fresh, so its first query gets identifier 1 and the responder
    // answers with 2; the log shows kActionResponse as type 0.
    EXPECT_EQ(1u,
              log.Count("HandleRequest: Unexpected answer of type 0 with request id 2, expected type 0 with "
                        "request id 1"));
  }
  {
    socket_test::LogCapture log;
    daemon_->SetResponder([](const QueryRequestItem&) { return std::vector<uint8_t>(); });
    EXPECT_EQ(kQueryExchangeFailed, AskAction(*client_));
    // No byte of an answer frame arrived, hence bytes received: 0.
    EXPECT_EQ(
        1u,
        log.Count("HandleRequest: The connection ended before a whole answer arrived, bytes received: 0"));
  }
}

}  // namespace
}  // namespace query_client_test
