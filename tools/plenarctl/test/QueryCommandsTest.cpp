// allowed, may-offer and security-level against the in-test daemon, and what plenarctl says when the
// daemon cannot be asked.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "PlenarctlTestSupport.h"

namespace plenarctl_test {
namespace {

using namespace capability_query_if;
using query_client_test::FakeQueryDaemon;
using query_client_test::kDefaultQuerySocket;
using query_client_test::ProgramResult;
using query_client_test::QuerySocketPath;

// A complete allowed query with every field, shared by several tests; the daemon's default answer
// to it is a denial, as the status 1 in the socket-selection test shows.
const std::vector<std::string> kReadQuery = {"allowed", "--domain",  "zone1.ab12", "--protocol",
                                             "tcp",     "--service", "svc",        "--resource",
                                             "r1",      "--action",  "read"};

// The responder allows only the action read, so the first run ends with exit 0 and allowed, the
// second with exit 1 and denied.
TEST_F(PlenarctlTest, AllowedAndDeniedAreSaidInWordsAndExitStatuses) {
  FakeQueryDaemon daemon;
  daemon.SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, query.action == "read",
                                                               query.requestId);
  });
  ProgramResult result = Run(kReadQuery);
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("allowed (domain zone1.ab12, protocol tcp, service svc, resource r1, action read)\n", result.out);
  EXPECT_EQ("", result.err);

  // The --name=value form works as well as separate values, and --resource is left out here.
  result = Run({"allowed", "--domain=zone1.ab12", "--protocol=tcp", "--service=svc", "--action=write"});
  EXPECT_EQ(1, result.status) << result.err;
  // Without --resource, the echo omits the resource and the daemon receives it as an empty string.
  EXPECT_EQ("denied (domain zone1.ab12, protocol tcp, service svc, action write)\n", result.out);

  // Received keeps the queries in arrival order, one per run.
  const std::vector<QueryRequestItem> received = daemon.Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(kActionQuery, received[0].type);
  EXPECT_EQ("zone1.ab12", received[0].domain);
  EXPECT_EQ("tcp", received[0].protocol);
  EXPECT_EQ("svc", received[0].service);
  EXPECT_EQ("r1", received[0].resource);
  EXPECT_EQ("read", received[0].action);
  EXPECT_EQ("", received[1].resource);
  EXPECT_EQ("write", received[1].action);
}

// --address fills the same domain field that --domain would; with the default answer the run is
// denied, hence status 1.
TEST_F(PlenarctlTest, AllowedTakesAnIpv6AddressAsTheDomain) {
  FakeQueryDaemon daemon;
  const ProgramResult result = Run({"allowed", "--address", "fd00:0:0::17", "--protocol", "udp", "--service",
                                    "feed", "--action", "subscribe"});
  EXPECT_EQ(1, result.status) << result.err;
  EXPECT_EQ("denied (domain fd00:0:0::17, protocol udp, service feed, action subscribe)\n", result.out);
  ASSERT_EQ(1u, daemon.Received().size());
  // The address reaches the daemon exactly as typed, with its zero groups not shortened.
  EXPECT_EQ("fd00:0:0::17", daemon.Received()[0].domain);
}

// Each case must fail as a usage error with status 2 before plenarctl connects at all, which the
// zero connection count after the loop checks for all cases together.
TEST_F(PlenarctlTest, InvalidQueryArgumentsAreRejectedBeforeAnythingIsAsked) {
  FakeQueryDaemon daemon;
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } kCases[] = {
      {{"allowed", "--address", "fd00::zz", "--protocol", "tcp", "--service", "s", "--action", "a"},
       "--address \"fd00::zz\" is not an IPv6 address"},
      {{"allowed", "--address", "10.0.0.1", "--protocol", "tcp", "--service", "s", "--action", "a"},
       "--address \"10.0.0.1\" is not an IPv6 address"},
      {{"allowed", "--domain", "a.b", "--address", "::1", "--protocol", "tcp", "--service", "s", "--action",
        "a"},
       "give either --domain or --address, not both"},
      {{"allowed", "--protocol", "tcp", "--service", "s", "--action", "a"},
       "--domain or --address is needed"},
      {{"allowed", "--domain", "a.b", "--protocol", "tcp", "--service", "s"}, "--action is needed"},
      {{"allowed", "--domain", "a.b", "--protocol", "tcp", "--service", "", "--action", "a"},
       "--service must not be empty"},
      {{"allowed", "--domain", "a.b", "--protocol", "tcp", "--service", "s", "--action", "a", "--port", "1"},
       "option --port does not apply to allowed"},
      {{"may-offer", "--domain", "a.b", "--protocol", "tcp", "--service", "s", "--port", "65536"},
       "--port \"65536\" is not a port number (0 to 65535)"},
      {{"may-offer", "--domain", "a.b", "--protocol", "tcp", "--service", "s", "--port", "-1"},
       "--port \"-1\" is not a port number (0 to 65535)"},
      {{"may-offer", "--domain", "a.b", "--service", "s"}, "--protocol is needed"},
      {{"security-level", "--protocol", "tcp", "--port", "443"},
       "--service, or --address with --port, is needed"},
      {{"security-level", "--service", "s", "--json"}, "option --json does not apply to security-level"},
      {{"allowed", "--socket-name", "bad.name", "--domain", "a.b", "--protocol", "t", "--service", "s",
        "--action", "a"},
       "--socket-name \"bad.name\" is not a socket name (1 to 100 characters, no \".\" or \"/\")"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.message);
    const ProgramResult result = Run(testCase.arguments);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(
        std::string("plenarctl: invalid argument: ") + testCase.message + "\nTry \"plenarctl --help\".\n",
        result.err);
  }
  // A single daemon serves all cases, so zero connections proves that no case got as far as asking
  // it.
  EXPECT_EQ(0u, daemon.ConnectionCount());
}

// The responder grants only port 443: the run with --port 443 exits 0 with may offer, and the run
// without --port is sent as port 0, echoed as port any and refused with exit 1.
TEST_F(PlenarctlTest, MayOfferAsksForThePortOrAnyPort) {
  FakeQueryDaemon daemon;
  daemon.SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, query.port == 443,
                                                               query.requestId);
  });
  ProgramResult result = Run({"may-offer", "--domain", "app.zone1.ab12", "--protocol", "tcp", "--service",
                              "https", "--port", "443"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("may offer (domain app.zone1.ab12, protocol tcp, service https, port 443)\n", result.out);

  result = Run({"may-offer", "--domain", "app.zone1.ab12", "--protocol", "tcp", "--service", "https"});
  EXPECT_EQ(1, result.status) << result.err;
  EXPECT_EQ("may not offer (domain app.zone1.ab12, protocol tcp, service https, port any)\n", result.out);

  const std::vector<QueryRequestItem> received = daemon.Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(kServiceOfferingQuery, received[0].type);
  EXPECT_EQ("https", received[0].service);
  EXPECT_EQ(443, received[0].port);
  EXPECT_EQ(0, received[1].port);
}

// Levels none, authentic and confidential exit 0; the unknown level and the out-of-range value -2
// print the same no single security level known line and exit 1.
TEST_F(PlenarctlTest, SecurityLevelIsNamedAndAnUnknownLevelCountsAsNone) {
  FakeQueryDaemon daemon;
  const struct {
    SecurityLevel level;
    int status;
    const char* output;
  } kCases[] = {
      {kSecurityLevelNone, 0, "security level none (protocol tcp, service svc, port any)\n"},
      {kSecurityLevelAuthentic, 0, "security level authentic (protocol tcp, service svc, port any)\n"},
      {kSecurityLevelConfidential, 0, "security level confidential (protocol tcp, service svc, port any)\n"},
      {kSecurityLevelUnknown, 1, "no single security level known (protocol tcp, service svc, port any)\n"},
      {static_cast<SecurityLevel>(-2), 1,
       "no single security level known (protocol tcp, service svc, port any)\n"},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.output);
    // The lambda refers to the table entry by reference; kCases lives to the end of the test, so
    // the entry is still valid when the address query after the loop is answered by the last
    // responder with -2, hence its status 1.
    daemon.SetResponder([&testCase](const QueryRequestItem& query) {
      return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(testCase.level, query.requestId);
    });
    const ProgramResult result = Run({"security-level", "--service", "svc", "--protocol", "tcp"});
    EXPECT_EQ(testCase.status, result.status) << result.err;
    EXPECT_EQ(testCase.output, result.out);
  }
  // With --address and --port, no --service is needed; the daemon receives the address as the
  // domain, the port, and an empty service.
  const ProgramResult byAddress = Run({"security-level", "--address", "fd00::1", "--port", "8080"});
  EXPECT_EQ(1, byAddress.status) << byAddress.err;
  const QueryRequestItem last = daemon.Received().back();
  EXPECT_EQ(kSecurityLevelQuery, last.type);
  EXPECT_EQ("fd00::1", last.domain);
  EXPECT_EQ(8080, last.port);
  EXPECT_EQ("", last.service);
}

// Every command, with no daemon at all, must exit 2 and name the missing socket file; once a dead
// socket file is left there, each must say instead that nothing listens on it.
TEST_F(PlenarctlTest, DaemonNotRunningIsAnErrorThatSaysWhy) {
  const std::vector<std::vector<std::string>> kCommands = {
      kReadQuery,
      {"may-offer", "--domain", "a.b", "--protocol", "tcp", "--service", "s"},
      {"security-level", "--service", "s"},
      {"client-caps"},
      {"server-caps", "--json"},
      {"reload"},
      {"watch"}};
  // The messages name the full path: the test root followed by the default socket path.
  const std::string socket = Resolved(kDefaultQuerySocket);
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command[0]);
    const ProgramResult result = Run(command);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("plenarctl: the manifest daemon is not running: its socket " + socket + " does not exist\n",
              result.err);
  }
  LeaveDeadSocket(kDefaultQuerySocket);
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command[0] + " with a socket file left behind");
    const ProgramResult result = Run(command);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("plenarctl: the manifest daemon is not running: nothing listens on " + socket + "\n",
              result.err);
  }
}

// An empty reply and a reply of the wrong type, a service-offering answer to an action query, both
// exit 2 with different messages.
TEST_F(PlenarctlTest, BrokenExchangesAreErrors) {
  FakeQueryDaemon daemon;
  daemon.SetResponder([](const QueryRequestItem&) { return std::vector<uint8_t>(); });
  ProgramResult result = Run(kReadQuery);
  EXPECT_EQ(2, result.status);
  EXPECT_EQ(
      "plenarctl: no complete answer from the manifest daemon: it closed the connection or did not answer in "
      "time\n",
      result.err);

  daemon.SetResponder([](const QueryRequestItem& query) {
    return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, true,
                                                               query.requestId);
  });
  result = Run(kReadQuery);
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("plenarctl: the manifest daemon sent an answer that plenarctl does not understand\n", result.err);
}

// The --socket-name option wins over the settings file; without the option, the name from the
// settings file is used, and each daemon counts only the queries it got.
TEST_F(PlenarctlTest, QuerySocketIsNamedByTheOptionOrTheSettingsFile) {
  FakeQueryDaemon byOption(QuerySocketPath("OptionSocket"));
  FakeQueryDaemon bySettings(QuerySocketPath("SettingsSocket"));
  root_.WriteFile("var/run/doz/config/capability-query-if/capability-query.ini",
                  "capability-query-socket-name=SettingsSocket\n");

  // The global option goes before the command here; the reload test shows it after the command
  // too.
  std::vector<std::string> withOption = {"--socket-name", "OptionSocket"};
  withOption.insert(withOption.end(), kReadQuery.begin(), kReadQuery.end());
  EXPECT_EQ(1, Run(withOption).status);
  EXPECT_EQ(1u, byOption.Received().size());
  EXPECT_EQ(0u, bySettings.Received().size());

  // This second run, without the option, must reach only the daemon named in the settings file.
  EXPECT_EQ(1, Run(kReadQuery).status);
  EXPECT_EQ(1u, byOption.Received().size());
  EXPECT_EQ(1u, bySettings.Received().size());
}

}  // namespace
}  // namespace plenarctl_test
