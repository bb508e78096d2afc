// The policy questions on a real database: action queries (domain suffixes, resources, action lists, "all",
// MQTT), service offerings, security levels, and the client and server capability listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CapabilityCacheFixture.h"

namespace capability_cache_test {
namespace {

using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// One action question with its expected answer; name labels the case in SCOPED_TRACE so a failure
// names it.
struct ActionCase {
  const char* name;
  QueryAction query;
  bool allowed;
};

void ExpectActions(const plenar::CapabilityCache& cache, const std::vector<ActionCase>& cases) {
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.IsActionAllowed(c.query), c.allowed);
  }
}

// Runs once with the statements and once with the decision index. It holds app in zone1.ab12 with
// a resource-less "read" on svc, cam in zone2.ab12 with "read_data,write" on resource front, and
// log in zone3.ab12 with "all". fd00::2 is listed under both zone1 and zone2.
class ActionQueryTest : public AnsweredBothWaysTest {
 protected:
  void SetUp() override {
    AnsweredBothWaysTest::SetUp();
    Add({"app", "zone1.ab12", {"fd00::1", "fd00::2"}, {}, {{"tcp", "svc", "", "read"}}});
    Add({"cam", "zone2.ab12", {"fd00::2"}, {}, {{"tcp", "video", "front", "read_data,write"}}});
    Add({"log", "zone3.ab12", {"fd00::3"}, {}, {{"udp", "trace", "t1", "all"}}});
    Ready();
    // Confirms that Ready chose the answerer the parameter asks for, so the two runs really
    // exercise different paths.
    ASSERT_EQ(cache_->HasDecisionIndex(), useIndex_);
  }
};

// A query domain matches when it equals the FQN or the FQN ends in "." plus the domain. "ab12"
// matches app.zone1.ab12, but "one1.ab12" does not, because the match must start at a dot.
TEST_P(ActionQueryTest, DomainSelectsApplicationsBelowItAndTheFqnItself) {
  ExpectActions(*cache_, {
                             {"domain of the application", {"zone1.ab12", "tcp", "svc", "r1", "read"}, true},
                             {"action not listed", {"zone1.ab12", "tcp", "svc", "r1", "write"}, false},
                             {"parent domain", {"ab12", "tcp", "svc", "r1", "read"}, true},
                             {"suffix that is no domain", {"one1.ab12", "tcp", "svc", "r1", "read"}, false},
                             {"the FQN itself", {"app.zone1.ab12", "tcp", "svc", "r1", "read"}, true},
                             {"another FQN", {"cam.zone2.ab12", "tcp", "svc", "r1", "read"}, false},
                             {"longer than the FQN", {"x.app.zone1.ab12", "tcp", "svc", "r1", "read"}, false},
                             {"other service", {"zone1.ab12", "tcp", "svd", "r1", "read"}, false},
                             {"other protocol", {"zone1.ab12", "udp", "svc", "r1", "read"}, false},
                             {"query in capitals", {"ZONE1.AB12", "TCP", "SVC", "R1", "READ"}, true},
                         });
}

// A stored empty resource grants every resource, the empty one included. A stored resource must
// equal the asked one, so an empty asked resource misses "front".
TEST_P(ActionQueryTest, EmptyResourceGrantsEveryResourceAndAQueryWithoutResourceNeedsSuch) {
  ExpectActions(*cache_,
                {
                    {"row without resource, any resource", {"zone1.ab12", "tcp", "svc", "any", "read"}, true},
                    {"row without resource, none asked", {"zone1.ab12", "tcp", "svc", "", "read"}, true},
                    {"resource equal", {"zone2.ab12", "tcp", "video", "front", "write"}, true},
                    {"resource differs", {"zone2.ab12", "tcp", "video", "rear", "write"}, false},
                    {"resource missing in the query", {"zone2.ab12", "tcp", "video", "", "write"}, false},
                });
}

// An asked action must equal a whole element of the stored list, and "_" is literal in either
// direction: "read" misses "read_data", and "read_data" misses "readxdata". A stored "all" allows
// any action, but service, protocol and resource must still match.
TEST_P(ActionQueryTest, ActionsMatchWholeListElementsOrAll) {
  Add({"nav", "zone4.ab12", {}, {}, {{"tcp", "map", "", "readxdata"}}});
  Ready();
  ExpectActions(
      *cache_, {
                   {"first element", {"zone2.ab12", "tcp", "video", "front", "read_data"}, true},
                   {"last element", {"zone2.ab12", "tcp", "video", "front", "write"}, true},
                   {"underscore is no wildcard", {"zone2.ab12", "tcp", "video", "front", "readxdata"}, false},
                   {"prefix of an element", {"zone2.ab12", "tcp", "video", "front", "read"}, false},
                   {"stored x, asked underscore", {"zone4.ab12", "tcp", "map", "r", "read_data"}, false},
                   {"stored x, asked x", {"zone4.ab12", "tcp", "map", "r", "readxdata"}, true},
                   {"all allows any action", {"zone3.ab12", "udp", "trace", "t1", "erase"}, true},
                   {"all keeps the resource", {"zone3.ab12", "udp", "trace", "t2", "erase"}, false},
                   {"all keeps the service", {"zone3.ab12", "udp", "other", "t1", "erase"}, false},
               });
}

// "_" and "%" in the query domain are literal: "zone_ab" does not reach zonexab, and "%" names no
// domain of any application.
TEST_P(ActionQueryTest, UnderscoreInTheQueryDomainMatchesOnlyAnUnderscore) {
  Add({"x", "zonexab", {}, {}, {{"tcp", "svc", "", "read"}}});
  Add({"y", "zone_cd", {}, {}, {{"tcp", "svc", "", "read"}}});
  Ready();
  ExpectActions(*cache_, {
                             {"underscore against x", {"zone_ab", "tcp", "svc", "r", "read"}, false},
                             {"underscore against underscore", {"zone_cd", "tcp", "svc", "r", "read"}, true},
                             {"percent is no domain", {"%", "tcp", "svc", "r", "read"}, false},
                         });
}

// With mqtt, connect and ping are judged by the domain and the action list alone, so any service
// and resource pass. Publish is also compared with the broker in the service and the topic in the
// resource. Stored "all" with an empty resource allows every action on its broker, and tcp rows
// never answer an mqtt question.
TEST_P(ActionQueryTest, MqttComparesServiceAndResourceOnlyForMessaging) {
  Add({"tel", "zone5.ab12", {}, {}, {{"mqtt", "broker", "cars/speed", "connect,publish"}}});
  Add({"hmi", "zone6.ab12", {}, {}, {{"mqtt", "broker", "", "all"}}});
  Ready();
  ExpectActions(
      *cache_,
      {
          {"connect, other service and resource", {"zone5.ab12", "mqtt", "x", "y", "connect"}, true},
          {"connect without service", {"zone5.ab12", "mqtt", "", "", "connect"}, true},
          {"action not listed", {"zone5.ab12", "mqtt", "broker", "cars/speed", "disconnect"}, false},
          {"publish on its topic", {"zone5.ab12", "mqtt", "broker", "cars/speed", "publish"}, true},
          {"publish on another topic", {"zone5.ab12", "mqtt", "broker", "cars/rpm", "publish"}, false},
          {"publish to another broker", {"zone5.ab12", "mqtt", "other", "cars/speed", "publish"}, false},
          {"subscribe not listed", {"zone5.ab12", "mqtt", "broker", "cars/speed", "subscribe"}, false},
          {"all, any topic", {"zone6.ab12", "mqtt", "broker", "any/topic", "subscribe"}, true},
          {"all, unsubscribe", {"zone6.ab12", "mqtt", "broker", "t", "unsubscribe"}, true},
          {"all, other broker", {"zone6.ab12", "mqtt", "other", "t", "publish"}, false},
          {"all, any other action", {"zone6.ab12", "mqtt", "x", "y", "ping"}, true},
          {"mqtt rule needs mqtt rows", {"zone1.ab12", "mqtt", "svc", "", "read"}, false},
      });
}

// An address stands for every domain it is listed under, and the query is allowed when any of them
// allows. The address is canonicalised first, so "FD00:0:0::0001" is fd00::1. An unknown address
// has no domain; it is refused and logged.
TEST_P(ActionQueryTest, IPv6AddressResolvesToItsDomains) {
  ExpectActions(*cache_,
                {
                    {"address of the domain", {"fd00::1", "tcp", "svc", "r1", "read"}, true},
                    {"address in another spelling", {"FD00:0:0::0001", "tcp", "svc", "r1", "read"}, true},
                    // fd00::2 belongs to zone1 and zone2: either may allow.
                    {"two domains, first allows", {"fd00::2", "tcp", "svc", "r1", "read"}, true},
                    {"two domains, second allows", {"fd00::2", "tcp", "video", "front", "write"}, true},
                    {"address of another domain", {"fd00::3", "tcp", "svc", "r1", "read"}, false},
                });
  const std::string log = Logged([&] {
    EXPECT_FALSE(cache_->IsActionAllowed({"fd00::99", "tcp", "svc", "r1", "read"}));
  });
  EXPECT_THAT(log, HasSubstr("CapabilityCache: No domains found asociated with IPv6 address in the query\n"));
}

// An empty protocol or action, an action list, a blank, an empty domain, a quote or a semicolon
// each make the query invalid. The query is then refused and logged as invalid.
TEST_P(ActionQueryTest, InvalidQueriesAreNotAllowed) {
  const std::vector<ActionCase> cases = {
      {"no protocol", {"zone1.ab12", "", "svc", "r1", "read"}, false},
      {"no action", {"zone1.ab12", "tcp", "svc", "r1", ""}, false},
      {"action list", {"zone1.ab12", "tcp", "svc", "r1", "read,write"}, false},
      {"blank in the domain", {"zone1 .ab12", "tcp", "svc", "r1", "read"}, false},
      {"empty domain", {"", "tcp", "svc", "r1", "read"}, false},
      {"quote in the service", {"zone1.ab12", "tcp", "svc'", "r1", "read"}, false},
      {"semicolon in the resource", {"zone1.ab12", "tcp", "svc", "r1;", "read"}, false},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = Logged([&] { EXPECT_FALSE(cache_->IsActionAllowed(c.query)); });
    EXPECT_THAT(log, HasSubstr("CapabilityCache: Action query is invalid\n"));
  }
  // A rejected domain is also named in a line of its own.
  const std::string log = Logged([&] {
    cache_->IsActionAllowed({"zone1 .ab12", "tcp", "svc", "r1", "read"});
  });
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Invalid IP/domain: zone1 .ab12\n"));
}

// The log line gives the asked value, with "as" and the resolved domains for an address, then
// protocol#service#resource#action and the answer.
TEST_P(ActionQueryTest, AnswerIsLoggedWithTheResolvedDomain) {
  const std::string log = Logged([&] {
    cache_->IsActionAllowed({"fd00::1", "tcp", "svc", "r1", "read"});
    cache_->IsActionAllowed({"zone1.ab12", "tcp", "svc", "r1", "write"});
  });
  // One line per question: what was asked (an address with the domains it stands for) and the protocol.
  EXPECT_THAT(log,
              HasSubstr("CapabilityCache: Action query for fd00::1 as zone1.ab12 Action: tcp#svc#r1#read: "
                        "allowed\n"));
  EXPECT_THAT(
      log, HasSubstr("CapabilityCache: Action query for zone1.ab12 Action: tcp#svc#r1#write: not allowed\n"));
}

// Service questions, run with both answerers. web in zone1.ab12 offers https/tcp/443 at level 2
// and plain/tcp/8080 at 0. gw in zone2.ab12 offers https/udp/443 at 1 and diag.v2:x/someip/30501
// at 1.
class ServiceQueryTest : public AnsweredBothWaysTest {
 protected:
  void SetUp() override {
    AnsweredBothWaysTest::SetUp();
    Add({"web", "zone1.ab12", {"fd00::1"}, {{"tcp", "https", 443, 2}, {"tcp", "plain", 8080, 0}}, {}});
    Add({"gw", "zone2.ab12", {"fd00::2"}, {{"udp", "https", 443, 1}, {"someip", "diag.v2:x", 30501, 1}}, {}});
    Ready();
    ASSERT_EQ(cache_->HasDecisionIndex(), useIndex_);
  }
};

// In an offering query, port 0 means any port, while 0xFFFF is compared as a real port. Domain,
// FQN and address resolve as in action queries, "%" is literal, and a quote or an empty protocol
// makes the query invalid.
TEST_P(ServiceQueryTest, ServiceOfferingMatchesDomainServiceProtocolAndPort) {
  const struct {
    const char* name;
    QueryService query;
    bool allowed;
  } cases[] = {
      {"exact port", {"zone1.ab12", "tcp", "https", 443}, true},
      {"port 0 is any port", {"zone1.ab12", "tcp", "https", 0}, true},
      {"other port", {"zone1.ab12", "tcp", "https", 444}, false},
      {"port 0xFFFF is a port here", {"zone1.ab12", "tcp", "https", 0xFFFF}, false},
      {"other protocol", {"zone1.ab12", "udp", "https", 443}, false},
      {"parent domain", {"ab12", "udp", "https", 443}, true},
      {"FQN", {"web.zone1.ab12", "tcp", "plain", 8080}, true},
      {"other application", {"gw.zone2.ab12", "tcp", "plain", 8080}, false},
      {"address", {"fd00::2", "someip", "diag.v2:x", 30501}, true},
      {"address of another domain", {"fd00::2", "tcp", "https", 443}, false},
      {"capitals", {"ZONE1.AB12", "TCP", "HTTPS", 443}, true},
      {"percent as service", {"zone1.ab12", "tcp", "%", 0}, false},
      {"quote in the service", {"zone1.ab12", "tcp", "https'", 443}, false},
      {"no protocol", {"zone1.ab12", "", "https", 443}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_->IsServiceOfferingAllowed(c.query), c.allowed);
  }
  // An unknown address logs the address and answers with "as no domain" in the line.
  const std::string log = Logged([&] { cache_->IsServiceOfferingAllowed({"fd00::9", "tcp", "https", 443}); });
  EXPECT_THAT(log, HasSubstr("No domains found asociated with IPv6 address in the query. IPv6: fd00::9\n"));
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Service offering query for fd00::9 as no domain Service: "
                             "tcp#https#443: not allowed\n"));
  EXPECT_THAT(
      Logged([&] {
        cache_->IsServiceOfferingAllowed({"zone1.ab12", "tcp", "https", 0});
      }),
      HasSubstr("CapabilityCache: Service offering query for zone1.ab12 Service: tcp#https#0: allowed\n"));
  EXPECT_THAT(Logged([&] {
                cache_->IsServiceOfferingAllowed({"zone1.ab12", "", "https", 0});
              }),
              HasSubstr("CapabilityCache: Service query is invalid\n"));
}

// Asked by service name, the answer is a level only when every server of that name holds the same
// one. https is 2 at web and 1 at gw, so the answer is -1, and domain, protocol and port are not
// used for a name. Without a name, the domain field must be an address, and the servers of its
// domains on that port decide.
TEST_P(ServiceQueryTest, SecurityLevelIsKnownOnlyWhenAllServersAgree) {
  Add({"mirror", "zone3.ab12", {"fd00::3"}, {{"tcp", "plain", 8080, 0}, {"tcp", "plain", 9090, 0}}, {}});
  // In a domain whose name merely ends like zone3.ab12: no application of zone3.ab12's address.
  Add({"lookalike", "xzone3.ab12", {}, {{"tcp", "web", 9090, 2}}, {}});
  Ready();
  const struct {
    const char* name;
    QueryService query;
    int level;
  } cases[] = {
      {"two applications, levels 2 and 1", {"zone1.ab12", "tcp", "https", 443}, -1},
      {"two servers, both level 0", {"anything", "udp", "plain", 1}, 0},
      {"name in capitals", {"", "", "PLAIN", 0}, 0},
      {"unknown name", {"", "", "ftp", 0}, -1},
      // Offered names may hold "." and ":", but this question takes letters, digits, "_" and "-" only.
      {"name with a dot", {"", "", "diag.v2:x", 0}, -1},
      {"by address and port", {"fd00::2", "", "", 30501}, 1},
      {"by address, other port", {"fd00::2", "", "", 30502}, -1},
      {"by address in another spelling", {"FD00::0:1", "", "", 443}, 2},
      {"by address of a third domain", {"fd00::3", "", "", 9090}, 0},
      {"no name and no address", {"zone1.ab12", "", "", 443}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(cache_->GetSecurityLevel(c.query)), c.level);
  }
  // Two servers in different domains both at level 2 agree, so "secure" answers 2.
  Add({"again", "zone4.ab12", {}, {{"tcp", "secure", 1, 2}}, {}});
  Add({"twice", "zone5.ab12", {}, {{"tcp", "secure", 2, 2}}, {}});
  Ready();
  EXPECT_EQ(cache_->GetSecurityLevel({"", "", "secure", 0}), capability_query_if::kSecurityLevelConfidential);

  // A disagreement is logged as "inconclusive" rather than -1, and with no address the part after
  // "for" is empty.
  EXPECT_THAT(Logged([&] {
                cache_->GetSecurityLevel({"", "", "https", 0});
              }),
              HasSubstr("CapabilityCache: Security level query for  Service: #https#0: inconclusive\n"));
  EXPECT_THAT(Logged([&] {
                cache_->GetSecurityLevel({"fd00::2", "", "", 30501});
              }),
              HasSubstr("CapabilityCache: Security level query for fd00::2 Service: ##30501: 1\n"));
  EXPECT_THAT(Logged([&] {
                cache_->GetSecurityLevel({"zone1.ab12", "", "", 443});
              }),
              HasSubstr("CapabilityCache: Invalid IPv6 address: zone1.ab12\n"));
}

// Empty texts match anything, 0xFFFF is any port, and kSecurityLevelAny is any level. Port 0 is a
// real port here, unlike in the offering question. The domain filter selects FQNs as queries do,
// and the protocol is lower-cased. kSecurityLevelUnknown matches no row, and a semicolon or blank
// makes the request invalid with nothing listed.
TEST_P(ServiceQueryTest, ServerCapabilitiesFilterWithWildcards) {
  using Row = capability_query_if::ServerCapability;
  const struct {
    const char* name;
    Row filter;
    std::vector<std::string> rows;  // "fqn protocol service port level"
    capability_query_if::ECapabilityQueryStatus status;
  } cases[] = {
      {"everything",
       {"", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny},
       {"web.zone1.ab12 tcp https 443 2", "web.zone1.ab12 tcp plain 8080 0", "gw.zone2.ab12 udp https 443 1",
        "gw.zone2.ab12 someip diag.v2:x 30501 1"},
       capability_query_if::kCapabilitiesFound},
      {"port and level",
       {"", "", "https", 443, capability_query_if::kSecurityLevelAuthentic},
       {"gw.zone2.ab12 udp https 443 1"},
       capability_query_if::kCapabilitiesFound},
      {"port only",
       {"", "", "", 443, capability_query_if::kSecurityLevelAny},
       {"web.zone1.ab12 tcp https 443 2", "gw.zone2.ab12 udp https 443 1"},
       capability_query_if::kCapabilitiesFound},
      {"port 0 is a port here",
       {"", "", "", 0, capability_query_if::kSecurityLevelAny},
       {},
       capability_query_if::kNoCapabilitiesFound},
      {"level only",
       {"", "", "", 0xFFFF, capability_query_if::kSecurityLevelNone},
       {"web.zone1.ab12 tcp plain 8080 0"},
       capability_query_if::kCapabilitiesFound},
      {"domain and protocol",
       {"ab12", "SOMEIP", "", 0xFFFF, capability_query_if::kSecurityLevelAny},
       {"gw.zone2.ab12 someip diag.v2:x 30501 1"},
       capability_query_if::kCapabilitiesFound},
      {"level -1 matches nothing",
       {"", "", "", 0xFFFF, capability_query_if::kSecurityLevelUnknown},
       {},
       capability_query_if::kNoCapabilitiesFound},
      {"semicolon in the service",
       {"", "", "a;b", 0xFFFF, capability_query_if::kSecurityLevelAny},
       {},
       capability_query_if::kInvalidCapabilityRequest},
      {"domain with a blank",
       {"a b", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny},
       {},
       capability_query_if::kInvalidCapabilityRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> result;
    EXPECT_EQ(cache_->GetServerCapabilities(c.filter, result), c.status);
    std::vector<std::string> rows;
    // Each listed row carries the application's FQN in domain.
    for (const Row& r : result) {
      rows.push_back(r.domain + " " + r.protocol + " " + r.service + " " + std::to_string(r.port) + " " +
                     std::to_string(static_cast<int>(r.securityLevel)));
    }
    EXPECT_THAT(rows, UnorderedElementsAreArray(c.rows));
  }
}

// Empty fields match anything, and a resource filter also returns rows stored without a resource.
// An action filter matches a whole list element or "all", with "_" literal and "%" matching
// nothing. Filter values are lower-cased, a quote, semicolon or blank makes the request invalid,
// and actions come back comma-framed as stored.
TEST_P(ActionQueryTest, ClientCapabilitiesFilter) {
  using Row = capability_query_if::ClientCapability;
  Add({"nav", "zone4.ab12", {}, {}, {{"tcp", "map", "", "readxdata"}}});
  Ready();
  const struct {
    const char* name;
    Row filter;
    std::vector<std::string> rows;  // "fqn protocol service resource actions"
    capability_query_if::ECapabilityQueryStatus status;
  } cases[] = {
      {"all-empty filter",
       {},
       {"app.zone1.ab12 tcp svc  ,read,", "cam.zone2.ab12 tcp video front ,read_data,write,",
        "log.zone3.ab12 udp trace t1 ,all,", "nav.zone4.ab12 tcp map  ,readxdata,"},
       capability_query_if::kCapabilitiesFound},
      {"domain",
       {"zone2.ab12", "", "", "", ""},
       {"cam.zone2.ab12 tcp video front ,read_data,write,"},
       capability_query_if::kCapabilitiesFound},
      {"service without domain",
       {"", "", "svc", "", ""},
       {"app.zone1.ab12 tcp svc  ,read,"},
       capability_query_if::kCapabilitiesFound},
      {"resource matches the row without resource too",
       {"", "tcp", "", "front", ""},
       {"app.zone1.ab12 tcp svc  ,read,", "cam.zone2.ab12 tcp video front ,read_data,write,",
        "nav.zone4.ab12 tcp map  ,readxdata,"},
       capability_query_if::kCapabilitiesFound},
      {"action and all",
       {"", "", "", "", "write"},
       {"cam.zone2.ab12 tcp video front ,read_data,write,", "log.zone3.ab12 udp trace t1 ,all,"},
       capability_query_if::kCapabilitiesFound},
      {"underscore in the action",
       {"", "tcp", "", "", "read_data"},
       {"cam.zone2.ab12 tcp video front ,read_data,write,"},
       capability_query_if::kCapabilitiesFound},
      {"percent as resource", {"", "tcp", "video", "%", ""}, {}, capability_query_if::kNoCapabilitiesFound},
      {"capitals",
       {"ZONE3.AB12", "UDP", "TRACE", "T1", "ALL"},
       {"log.zone3.ab12 udp trace t1 ,all,"},
       capability_query_if::kCapabilitiesFound},
      {"semicolon in the protocol",
       {"", "tcp;", "", "", ""},
       {},
       capability_query_if::kInvalidCapabilityRequest},
      {"quote in the resource", {"", "", "", "a'", ""}, {}, capability_query_if::kInvalidCapabilityRequest},
      {"blank in the action", {"", "", "", "", "re ad"}, {}, capability_query_if::kInvalidCapabilityRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> result;
    EXPECT_EQ(cache_->GetClientCapabilities(c.filter, result), c.status);
    std::vector<std::string> rows;
    for (const Row& r : result)
      rows.push_back(r.domain + " " + r.protocol + " " + r.service + " " + r.resource + " " + r.action);
    EXPECT_THAT(rows, UnorderedElementsAreArray(c.rows));
  }
}

// Listings append to the passed vector. A filter that matches nothing still reports
// kCapabilitiesFound here, and "kept" stays the only entry.
TEST_P(ActionQueryTest, CapabilityListingsAppendToWhatTheCallerPassed) {
  std::vector<capability_query_if::ClientCapability> clients{{"kept", "", "", "", ""}};
  EXPECT_EQ(cache_->GetClientCapabilities({"nowhere", "", "", "", ""}, clients),
            capability_query_if::kCapabilitiesFound);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(cache_->GetClientCapabilities({"zone1.ab12", "", "", "", ""}, clients),
            capability_query_if::kCapabilitiesFound);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].domain, "kept");
  EXPECT_EQ(clients[1].domain, "app.zone1.ab12");
}

TEST_P(ServiceQueryTest, UnreadableStoredLevelAbortsTheReadersWithTheirErrors) {
  // Level -1 is stored as the number 4294967295, which no reader takes as a level.
  Add({"odd", "zone9.ab12", {"fd00::9"}, {{"tcp", "odd", 7, -1}}, {}});
  // With this row present the refresh builds no index in either run, so both runs check the
  // statements below.
  Ready();
  // The index does not model a level no reader can read back; the statements answer.
  EXPECT_FALSE(cache_->HasDecisionIndex());
  EXPECT_EQ(cache_->Count("SELECT COUNT(*) FROM ServerCapabilities WHERE SecurityLevel = 4294967295;"), 1);

  std::vector<capability_query_if::ServerCapability> result;
  std::string log = Logged([&] {
    // The whole listing fails on the unreadable level, and the parse error is logged.
    EXPECT_EQ(cache_->GetServerCapabilities(
                  {"zone9.ab12", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny}, result),
              capability_query_if::kInvalidCapabilityRequest);
  });
  EXPECT_THAT(log,
              HasSubstr("CapabilityCache: Error parsing sql query results for ServerCapabilities request\n"));
  // The "CapabilityCache: " prefix must appear once, not twice.
  EXPECT_THAT(log, Not(HasSubstr("CapabilityCache: CapabilityCache:")));

  // Asked by name, the unreadable stored number is logged and the answer is -1.
  log = Logged([&] { EXPECT_EQ(cache_->GetSecurityLevel({"", "", "odd", 0}), -1); });
  EXPECT_THAT(
      log,
      HasSubstr("CapabilityCache: Invalid representation of security level in the database: 4294967295\n"));
  // A filter for level -1 finds the row by the same number.
  result.clear();
  // Filtering for level -1 reaches the same row, so the read fails there as well.
  log = Logged([&] {
    cache_->GetServerCapabilities({"", "", "odd", 7, capability_query_if::kSecurityLevelUnknown}, result);
  });
  EXPECT_THAT(log, HasSubstr("Error parsing sql query results"));
}

// A read that fails partway leaves the caller's vector as it was passed: the readable "good" row
// is not appended. A table dropped outright gives the client listing the same error with nothing
// appended.
TEST_P(ServiceQueryTest, AListingThatCannotBeReadWholeIsAnErrorAndLeavesNoPartOfTheList) {
  // A readable row first, then one no reader takes: the statements stop at the second.
  Add({"good", "zone9.ab12", {"fd00::9"}, {{"tcp", "good", 7, 0}}, {}});
  Add({"odd", "zone9.ab12", {"fd00::9"}, {{"tcp", "odd", 7, -1}}, {}});
  Ready();
  std::vector<capability_query_if::ServerCapability> servers(1);
  servers[0].domain = "kept";
  Logged([&] {
    EXPECT_EQ(cache_->GetServerCapabilities(
                  {"zone9.ab12", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny}, servers),
              capability_query_if::kInvalidCapabilityRequest);
  });
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].domain, "kept");

  // A table that cannot be read at all answers the same for the clients' listing.
  ASSERT_TRUE(cache_->Execute("DROP TABLE ClientCapabilities;"));
  // Ensures that the statements answer, so the dropped table is really read.
  cache_->DropDecisionIndex();
  std::vector<capability_query_if::ClientCapability> clients;
  Logged([&] {
    EXPECT_EQ(cache_->GetClientCapabilities({"zone9.ab12", "", "", "", ""}, clients),
              capability_query_if::kInvalidCapabilityRequest);
  });
  EXPECT_TRUE(clients.empty());
}

// Each suite runs twice, named Statements and DecisionIndex by AnswererName.
INSTANTIATE_TEST_SUITE_P(Answerers, ActionQueryTest, ::testing::Bool(), AnswererName);
INSTANTIATE_TEST_SUITE_P(Answerers, ServiceQueryTest, ::testing::Bool(), AnswererName);

// The cache has nullptr storage and its database never opened. Questions answer no, -1 or
// kInvalidCapabilityRequest, inserts and deletes fail, and the open error and each refused action
// query are still logged.
TEST(CapabilityCacheWithoutDatabase, QueriesAnswerNoOrErrorAndLogTheMissingDatabase) {
  doz_logging::DOZLogging::InitLogging("PLTS", doz_logging::kVerbose);
  // No storage is needed: nothing is loaded or saved.
  plenar::CapabilityCache cache(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.IsActionAllowed({"fd00::1", "tcp", "svc", "", "read"}));
  EXPECT_FALSE(cache.IsActionAllowed({"zone1.ab12", "tcp", "svc", "", "read"}));
  EXPECT_FALSE(cache.IsServiceOfferingAllowed({"zone1.ab12", "tcp", "svc", 0}));
  EXPECT_EQ(cache.GetSecurityLevel({"", "", "svc", 0}), capability_query_if::kSecurityLevelUnknown);
  std::vector<capability_query_if::ClientCapability> clients;
  EXPECT_EQ(cache.GetClientCapabilities({}, clients), capability_query_if::kInvalidCapabilityRequest);
  EXPECT_FALSE(cache.InsertApplication("a.b"));
  EXPECT_FALSE(cache.DeleteApplicationData("a.b"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("CapabilityCache: Error openResult while opening DB\n"));
  EXPECT_THAT(log,
              HasSubstr("CapabilityCache: Action query for zone1.ab12 Action: tcp#svc##read: not allowed\n"));
  EXPECT_THAT(log,
              HasSubstr("CapabilityCache: Action query for fd00::1 as no domain Action: tcp#svc##read: not "
                        "allowed\n"));
}

}  // namespace
}  // namespace capability_cache_test
