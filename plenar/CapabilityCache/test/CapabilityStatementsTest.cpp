// The statement texts are fixed and every value is a bound parameter: a value never becomes SQL text, and
// values placed into LIKE patterns have their "_" escaped.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CapabilityStatements.h"

namespace {

using namespace plenar::capability_statements;
using sqlite_utils::SqlValue;

// The bound values as "'text'" or a number.
std::vector<std::string> Values(const BoundStatement& statement) {
  // Renders each bound value the way the expected lists are written, so that a case compares its
  // values, in placeholder order, in one equality. A text value is wrapped in single quotes with
  // no escaping, so the hostile text shows with its inner quote unchanged. Every value whose kind
  // is not kText is printed through GetInteger.
  std::vector<std::string> values;
  for (const SqlValue& value : statement.values) {
    values.push_back(value.GetKind() == SqlValue::Kind::kText ? "'" + value.GetText() + "'"
                                                              : std::to_string(value.GetInteger()));
  }
  return values;
}

// The domain condition shared by the decision statements binds two values: a LIKE pattern of "%."
// plus the domain with "_" escaped by "/", which matches FQNs ending in ".domain", and the domain
// itself for an exact FQN match. For example, "zone_1.ab" binds '%.zone/_1.ab' and 'zone_1.ab'.
// The trailing space lets the next "AND" clause follow directly.
const std::string kDomain =
    "ApplicationId IN (SELECT Id FROM Applications WHERE Fqn LIKE ? ESCAPE '/' OR Fqn = ?) ";
// Matches the action as ",action," inside the stored comma-wrapped list, or any row whose list is
// ",all,". For example, "read_data" binds '%,read/_data,%'. The insert case shows that "a,b" is
// stored as ",a,b,", which is what makes this pattern line up.
const std::string kActions = "AND (Actions LIKE ? ESCAPE '/' OR Actions = ',all,')";

// One builder result with the SQL text and rendered values it must equal. An empty text with no
// values is what the level builder gives back for a question it refuses, such as an invalid
// service name or an FQN given instead of an address.
struct StatementCase {
  const char* name;
  BoundStatement statement;
  std::string sql;
  std::vector<std::string> values;
};

// The cases also pin down which clauses each builder drops. An empty resource leaves only
// "(Resource = ?)", so the empty value matches just rows with an empty resource. MQTT "connect"
// drops service and resource. Port 0 drops the port clause for offerings. A level by name ignores
// domain and port. In a listing, empty members, port 0xFFFF and kSecurityLevelAny add no
// condition, while port 0 and kSecurityLevelUnknown are bound as values.
TEST(CapabilityStatements, TextsAreFixedAndValuesBound) {
  // Holds an underscore, a quote, a statement separator, a comment marker and "%". The inserts and
  // the delete compare with "=", so their expected values carry it verbatim with nothing escaped.
  // As a service name for the level query it is refused outright.
  const std::string hostile = "a_b'; DROP TABLE Applications;--%";
  // The expected value lists follow placeholder order, not filter order. The MQTT publish
  // statement binds protocol and action before service and resource, and the address level binds
  // "fd00:0::1" in its shortened spelling "fd00::1". The expected lists also show security level
  // -1 bound as 4294967295.
  const StatementCase cases[] = {
      {"action",
       IsActionAllowedQueryCreate({"zone_1.ab", "tcp", "svc", "r1", "read_data"}),
       "SELECT COUNT(*) FROM ClientCapabilities WHERE " + kDomain +
           "AND ServiceName = ? AND Protocol = ? AND (Resource = ? OR Resource = '') " + kActions + ";",
       {"'%.zone/_1.ab'", "'zone_1.ab'", "'svc'", "'tcp'", "'r1'", "'%,read/_data,%'"}},
      {"action without resource",
       IsActionAllowedQueryCreate({"ab", "tcp", "svc", "", "read"}),
       "SELECT COUNT(*) FROM ClientCapabilities WHERE " + kDomain +
           "AND ServiceName = ? AND Protocol = ? AND (Resource = ?) " + kActions + ";",
       {"'%.ab'", "'ab'", "'svc'", "'tcp'", "''", "'%,read,%'"}},
      {"mqtt publish",
       MqttIsActionAllowedQueryCreate({"ab", "mqtt", "broker", "t/1", "publish"}),
       "SELECT COUNT(*) FROM ClientCapabilities WHERE " + kDomain + "AND Protocol = ? " + kActions +
           "AND ServiceName = ? AND (Resource = ? OR Resource = '');",
       {"'%.ab'", "'ab'", "'mqtt'", "'%,publish,%'", "'broker'", "'t/1'"}},
      {"mqtt connect",
       MqttIsActionAllowedQueryCreate({"ab", "mqtt", "broker", "t/1", "connect"}),
       "SELECT COUNT(*) FROM ClientCapabilities WHERE " + kDomain + "AND Protocol = ? " + kActions + ";",
       {"'%.ab'", "'ab'", "'mqtt'", "'%,connect,%'"}},
      {"offering on a port",
       IsServiceOfferingAllowedQueryCreate({"ab", "tcp", "https", 443}),
       "SELECT COUNT(*) FROM ServerCapabilities WHERE " + kDomain +
           "AND ServiceName = ? AND Protocol = ? AND Port = ?;",
       {"'%.ab'", "'ab'", "'https'", "'tcp'", "443"}},
      {"offering on any port",
       IsServiceOfferingAllowedQueryCreate({"ab", "tcp", "https", 0}),
       "SELECT COUNT(*) FROM ServerCapabilities WHERE " + kDomain + "AND ServiceName = ? AND Protocol = ? ;",
       {"'%.ab'", "'ab'", "'https'", "'tcp'"}},
      {"level by name",
       SecurityLevelQueryCreate({"ignored", "ignored", "svc", 1}),
       "SELECT SecurityLevel FROM ServerCapabilities WHERE ServiceName = ? GROUP BY SecurityLevel;",
       {"'svc'"}},
      {"level by address",
       SecurityLevelQueryCreate({"fd00:0::1", "", "", 30501}),
       "SELECT SecurityLevel FROM ServerCapabilities INNER JOIN (SELECT IPv6Address, DomainName, Fqn, Id AS "
       "ApplicationId FROM Domains INNER JOIN Applications ON Applications.Fqn = Domains.DomainName OR "
       "substr(Applications.Fqn, -length(Domains.DomainName) - 1) = '.' || Domains.DomainName) "
       "USING(ApplicationId) WHERE IPv6Address = ? AND Port = ? GROUP BY SecurityLevel;",
       {"'fd00::1'", "30501"}},
      {"level, invalid name", SecurityLevelQueryCreate({"", "", hostile, 0}), "", {}},
      {"level, no address", SecurityLevelQueryCreate({"ab", "", "", 0}), "", {}},
      {"all client capabilities",
       ClientCapabilitiesQueryCreate({}),
       "SELECT Applications.Fqn, ClientCapabilities.ServiceName, ClientCapabilities.Protocol, "
       "ClientCapabilities.Resource, ClientCapabilities.Actions FROM Applications INNER JOIN "
       "ClientCapabilities ON "
       "Applications.Id = ClientCapabilities.ApplicationId;",
       {}},
      {"client capabilities, every member",
       ClientCapabilitiesQueryCreate({"a_b", "tcp", "svc", "r", "x_y"}),
       "SELECT Applications.Fqn, ClientCapabilities.ServiceName, ClientCapabilities.Protocol, "
       "ClientCapabilities.Resource, ClientCapabilities.Actions FROM Applications INNER JOIN "
       "ClientCapabilities ON "
       "Applications.Id = ClientCapabilities.ApplicationId WHERE ApplicationId IN (SELECT Id FROM "
       "Applications "
       "WHERE Fqn LIKE ? ESCAPE '/' OR Fqn = ?) AND ServiceName = ? AND Protocol = ? AND (Resource = ? OR "
       "Resource "
       "= '') AND (Actions LIKE ? ESCAPE '/' OR Actions = ',all,');",
       {"'%.a/_b'", "'a_b'", "'svc'", "'tcp'", "'r'", "'%,x/_y,%'"}},
      {"client capabilities, protocol only",
       ClientCapabilitiesQueryCreate({"", "tcp", "", "", ""}),
       "SELECT Applications.Fqn, ClientCapabilities.ServiceName, ClientCapabilities.Protocol, "
       "ClientCapabilities.Resource, ClientCapabilities.Actions FROM Applications INNER JOIN "
       "ClientCapabilities ON "
       "Applications.Id = ClientCapabilities.ApplicationId WHERE Protocol = ?;",
       {"'tcp'"}},
      {"server capabilities, wildcards",
       ServerCapabilitiesQueryCreate({"", "", "", 0xFFFF, capability_query_if::kSecurityLevelAny}),
       "SELECT Applications.Fqn, ServerCapabilities.ServiceName, ServerCapabilities.Protocol, "
       "ServerCapabilities.Port, ServerCapabilities.SecurityLevel FROM Applications INNER JOIN "
       "ServerCapabilities ON "
       "Applications.Id = ServerCapabilities.ApplicationId;",
       {}},
      {"server capabilities, port 0 and level -1",
       ServerCapabilitiesQueryCreate({"", "", "", 0, capability_query_if::kSecurityLevelUnknown}),
       "SELECT Applications.Fqn, ServerCapabilities.ServiceName, ServerCapabilities.Protocol, "
       "ServerCapabilities.Port, ServerCapabilities.SecurityLevel FROM Applications INNER JOIN "
       "ServerCapabilities ON "
       "Applications.Id = ServerCapabilities.ApplicationId WHERE Port = ? AND SecurityLevel = ?;",
       {"0", "4294967295"}},
      {"insert client capability",
       InsertClientCapabilityStatement({hostile, "tcp", hostile, hostile, "a,b"}),
       "INSERT INTO ClientCapabilities(ApplicationId, ServiceName, Protocol, Resource, Actions) VALUES "
       "((SELECT Id "
       "FROM Applications WHERE Fqn = ?), ? , ? , ? , ?);",
       {"'" + hostile + "'", "'" + hostile + "'", "'tcp'", "'" + hostile + "'", "',a,b,'"}},
      {"insert server capability",
       InsertServerCapabilityStatement({hostile, "tcp", "svc", 65535, -1}),
       "INSERT INTO ServerCapabilities(ApplicationId, ServiceName, Protocol, Port, SecurityLevel) VALUES "
       "((SELECT Id "
       "FROM Applications WHERE Fqn = ?), ?, ?, ?, ?);",
       {"'" + hostile + "'", "'svc'", "'tcp'", "65535", "4294967295"}},
      {"delete application",
       DeleteApplicationStatement(hostile),
       "DELETE FROM ServerCapabilities WHERE ApplicationId = (SELECT Id FROM Applications WHERE Fqn = "
       "?1);DELETE FROM "
       "ClientCapabilities WHERE ApplicationId = (SELECT Id FROM Applications WHERE Fqn = ?1);DELETE FROM "
       "Applications WHERE Fqn = ?1;",
       {"'" + hostile + "'"}},
      {"domain in use",
       DomainInUseStatement("a_b"),
       "SELECT COUNT(*) FROM Applications WHERE Fqn LIKE ? ESCAPE '/';",
       {"'%.a/_b'"}},
  };
  for (const StatementCase& c : cases) {
    // Tags any failing expectation with the case name, since one loop checks every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.statement.sql, c.sql);
    // Compares order as well as contents. The delete statement uses "?1" three times yet binds a
    // single value, which this count confirms.
    EXPECT_EQ(Values(c.statement), c.values);
    // The hostile text contains "DROP" but must appear only among the bound values. Finding it in
    // any statement text would mean a value had been pasted into SQL.
    EXPECT_EQ(c.statement.sql.find("DROP"), std::string::npos);
  }
}

}  // namespace
