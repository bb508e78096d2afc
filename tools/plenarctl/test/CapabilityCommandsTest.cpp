// client-caps and server-caps: filters as options, answers as tables or JSON.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "PlenarctlTestSupport.h"

namespace plenarctl_test {
namespace {

using namespace capability_query_if;
using query_client_test::FakeQueryDaemon;
using query_client_test::ProgramResult;

// Actions are stored with leading and trailing commas, which the table shows as "read" and the
// JSON as ["read"]. The empty resource is shown as "(any)" in the table and as "" in JSON. "r\"1"
// exercises quoting in JSON.
const std::vector<ClientCapability> kClientRows = {
    {"app.zone1.ab12", "tcp", "svc", "", ",read,"},
    {"web-view.zone1.ab12", "udp", "feed", "r\"1", ",publish,subscribe,"},
};
// Levels print as names in the table, and as number plus name in JSON: confidential 2, none 0.
const std::vector<ServerCapability> kServerRows = {
    {"app.zone1.ab12", "tcp", "https", 443, kSecurityLevelConfidential},
    {"web-view.zone1.ab12", "udp", "feed", 30490, kSecurityLevelNone},
};

// Replaces the fake daemon's responder, so one daemon can serve several cases. Every request gets
// the same rows with the given status, and the requestId is echoed so the client can pair answer
// with request.
void AnswerClientCaps(FakeQueryDaemon& daemon, ECapabilityQueryStatus status) {
  daemon.SetResponder([status](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(status, kClientRows,
                                                                                query.requestId);
  });
}

void AnswerServerCaps(FakeQueryDaemon& daemon, ECapabilityQueryStatus status) {
  daemon.SetResponder([status](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(status, kServerRows,
                                                                                query.requestId);
  });
}

// Table columns are padded to their widest entry plus two blanks; each option must land in its own
// request field.
TEST_F(PlenarctlTest, ClientCapsAreShownAsATableWithTheFilterSent) {
  FakeQueryDaemon daemon;
  AnswerClientCaps(daemon, kCapabilitiesFound);
  const ProgramResult result = Run({"client-caps", "--domain", "zone1.ab12", "--protocol", "tcp", "--service",
                                    "svc", "--resource", "r1", "--action", "read"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      "APPLICATION          PROTOCOL  SERVICE  RESOURCE  ACTIONS\n"
      "app.zone1.ab12       tcp       svc      (any)     read\n"
      "web-view.zone1.ab12  udp       feed     r\"1       publish,subscribe\n",
      result.out);
  ASSERT_EQ(1u, daemon.Received().size());
  const QueryRequestItem query = daemon.Received()[0];
  EXPECT_EQ(kClientCapabilitiesQuery, query.type);
  EXPECT_EQ("zone1.ab12", query.domain);
  EXPECT_EQ("tcp", query.protocol);
  EXPECT_EQ("svc", query.service);
  EXPECT_EQ("r1", query.resource);
  EXPECT_EQ("read", query.action);
}

TEST_F(PlenarctlTest, ClientCapsAsJson) {
  FakeQueryDaemon daemon;
  AnswerClientCaps(daemon, kCapabilitiesFound);
  const ProgramResult result = Run({"client-caps", "--json"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      "{\n"
      "  \"status\": \"found\",\n"
      "  \"clientCapabilities\": [\n"
      "    {\"application\": \"app.zone1.ab12\", \"protocol\": \"tcp\", \"service\": \"svc\", \"resource\": "
      "\"\", "
      "\"actions\": [\"read\"]},\n"
      "    {\"application\": \"web-view.zone1.ab12\", \"protocol\": \"udp\", \"service\": \"feed\", "
      "\"resource\": "
      "\"r\\\"1\", \"actions\": [\"publish\", \"subscribe\"]}\n"
      "  ]\n"
      "}\n",
      result.out);
  // No option: an all-empty filter, which matches every client capability.
  const QueryRequestItem query = daemon.Received().at(0);
  // The concatenation is empty only if all five filter fields are empty.
  EXPECT_EQ("", query.domain + query.protocol + query.service + query.resource + query.action);
}

TEST_F(PlenarctlTest, ServerCapsFilterDefaultsToAnyPortAndLevel) {
  FakeQueryDaemon daemon;
  AnswerServerCaps(daemon, kCapabilitiesFound);
  ProgramResult result = Run({"server-caps", "--protocol", "tcp"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      "APPLICATION          PROTOCOL  SERVICE  PORT   SECURITY\n"
      "app.zone1.ab12       tcp       https    443    confidential\n"
      "web-view.zone1.ab12  udp       feed     30490  none\n",
      result.out);

  result = Run(
      {"server-caps", "--json", "--port", "443", "--security-level", "confidential", "--service", "https"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(
      "{\n"
      "  \"status\": \"found\",\n"
      "  \"serverCapabilities\": [\n"
      "    {\"application\": \"app.zone1.ab12\", \"protocol\": \"tcp\", \"service\": \"https\", \"port\": "
      "443, "
      "\"securityLevel\": 2, \"security\": \"confidential\"},\n"
      "    {\"application\": \"web-view.zone1.ab12\", \"protocol\": \"udp\", \"service\": \"feed\", "
      "\"port\": 30490, "
      "\"securityLevel\": 0, \"security\": \"none\"}\n"
      "  ]\n"
      "}\n",
      result.out);

  // "any" for --port and the digit 1 for --security-level are accepted; received[2] shows 0xFFFF
  // and kSecurityLevelAuthentic.
  result = Run({"server-caps", "--port", "any", "--security-level", "1"});
  EXPECT_EQ(0, result.status) << result.err;

  const std::vector<QueryRequestItem> received = daemon.Received();
  // One request per run, in run order; received[0] shows that an omitted port and level default to
  // 0xFFFF and kSecurityLevelAny.
  ASSERT_EQ(3u, received.size());
  EXPECT_EQ(kServerCapabilitiesQuery, received[0].type);
  EXPECT_EQ("tcp", received[0].protocol);
  EXPECT_EQ(0xFFFF, received[0].port);
  EXPECT_EQ(kSecurityLevelAny, received[0].securityLevel);
  EXPECT_EQ("https", received[1].service);
  EXPECT_EQ(443, received[1].port);
  EXPECT_EQ(kSecurityLevelConfidential, received[1].securityLevel);
  EXPECT_EQ(0xFFFF, received[2].port);
  EXPECT_EQ(kSecurityLevelAuthentic, received[2].securityLevel);
}

// "none" exits 1 with its message on stdout. "too-many" and "invalid" exit 2 with their message on
// stderr and nothing on stdout; these stderr texts are what the test command's AnswerWords
// searches for.
TEST_F(PlenarctlTest, EachCapabilitiesVerdictHasItsExitStatusAndWords) {
  FakeQueryDaemon daemon;
  const struct {
    ECapabilityQueryStatus status;
    int exitStatus;
    const char* clientOut;
    const char* serverOut;
    const char* clientErr;
    const char* serverErr;
  } kCases[] = {
      {kNoCapabilitiesFound, 1, "no client capabilities match the filter\n",
       "no server capabilities match the filter\n", "", ""},
      {kTooManyCapabilities, 2, "", "",
       "plenarctl: more client capabilities match than the manifest daemon answers with at once; narrow the "
       "filter\n",
       "plenarctl: more server capabilities match than the manifest daemon answers with at once; narrow the "
       "filter\n"},
      {kInvalidCapabilityRequest, 2, "", "",
       "plenarctl: the manifest daemon rejected the filter as invalid\n",
       "plenarctl: the manifest daemon rejected the filter as invalid\n"},
  };
  for (const auto& testCase : kCases) {
    // Labels any failure inside the loop with the status being tried.
    SCOPED_TRACE(testCase.status);
    AnswerClientCaps(daemon, testCase.status);
    ProgramResult result = Run({"client-caps", "--service", "svc"});
    EXPECT_EQ(testCase.exitStatus, result.status);
    EXPECT_EQ(testCase.clientOut, result.out);
    EXPECT_EQ(testCase.clientErr, result.err);

    AnswerServerCaps(daemon, testCase.status);
    result = Run({"server-caps", "--service", "svc"});
    EXPECT_EQ(testCase.exitStatus, result.status);
    EXPECT_EQ(testCase.serverOut, result.out);
    EXPECT_EQ(testCase.serverErr, result.err);
  }
}

// In JSON every verdict still prints the whole object, with its status word and an empty array,
// rather than a message.
TEST_F(PlenarctlTest, JsonNamesEveryVerdict) {
  FakeQueryDaemon daemon;
  const struct {
    ECapabilityQueryStatus status;
    int exitStatus;
    const char* word;
  } kCases[] = {{kNoCapabilitiesFound, 1, "none"},
                {kTooManyCapabilities, 2, "too-many"},
                {kInvalidCapabilityRequest, 2, "invalid"}};
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.word);
    AnswerClientCaps(daemon, testCase.status);
    const ProgramResult result = Run({"client-caps", "--json"});
    EXPECT_EQ(testCase.exitStatus, result.status);
    EXPECT_EQ(std::string("{\n  \"status\": \"") + testCase.word + "\",\n  \"clientCapabilities\": []\n}\n",
              result.out);
  }
}

TEST_F(PlenarctlTest, ServerCapsRejectsUnknownPortsAndLevels) {
  FakeQueryDaemon daemon;
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } kCases[] = {
      {{"server-caps", "--port", "http"}, "--port \"http\" is not a port number (0 to 65535) or \"any\""},
      {{"server-caps", "--security-level", "secret"},
       "--security-level \"secret\" is not one of none, authentic, confidential, any"},
      {{"server-caps", "--security-level", "3"},
       "--security-level \"3\" is not one of none, authentic, confidential, any"},
      {{"client-caps", "--port", "1"}, "option --port does not apply to client-caps"},
      {{"client-caps", "--address", "::1"}, "option --address does not apply to client-caps"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.message);
    const ProgramResult result = Run(testCase.arguments);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ(
        std::string("plenarctl: invalid argument: ") + testCase.message + "\nTry \"plenarctl --help\".\n",
        result.err);
  }
  // No case reached the daemon, so options are checked before any connection is made.
  EXPECT_EQ(0u, daemon.ConnectionCount());
}

}  // namespace
}  // namespace plenarctl_test
