/*
 * Builds every SQL statement the capability cache runs, each as a BoundStatement that pairs fixed
 * SQL text with the values bound to its parameters in order. Insert and delete builders return one
 * parameterised string, while the query builders append a condition fragment and push its value in
 * the same step, so the count and order of "?" and values stay aligned. Domain matching pairs an
 * escaped LIKE pattern "%." + domain with an exact FQN comparison. Action matching relies on the
 * comma-framed action lists that InsertClientCapabilityStatement stores. Describe renders a
 * finished statement for the debug log.
 */
#include "CapabilityStatements.h"

#include <cstdint>
#include <utility>

#include "DOZLogging.h"
#include "DOZSubLogger.h"
#include "InputValidation.h"
#include "PolicyRules.h"

namespace plenar {
namespace capability_statements {
namespace {

using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using doz_logging::DOZLogging;
using sqlite_utils::SqlValue;

// A server filter whose port equals this adds no Port condition in ServerCapabilitiesQueryCreate.
constexpr uint16_t ANY_PORT_FILTER = 0xFFFF;
// A server filter whose level equals this adds no SecurityLevel condition.
constexpr int8_t ANY_SECURITY_LEVEL = capability_query_if::kSecurityLevelAny;

// A function-local static is built once on first use, and C++11 makes that initialisation
// thread-safe, so the builders stay re-entrant.
const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("CapabilityCache");
  return logger;
}

// " ESCAPE '/'": closes every LIKE pattern.
std::string EscapeClause() { return std::string(" ESCAPE '") + CHAR_ESCAPE + "'"; }

// Pattern of the FQNs that lie below `domain`.
std::string BelowDomainPattern(const std::string& domain) { return "%." + GetEscapedString(domain, '_'); }

// Pattern of the action lists holding `action` as a whole element (stored lists carry a comma at each
// end).
std::string ActionPattern(const std::string& action) { return "%," + GetEscapedString(action, '_') + ",%"; }

// "ApplicationId IN (...Fqn LIKE ? ... OR " + "Fqn = ?) ": the applications of a domain or an FQN.
void AppendDomainCondition(BoundStatement& statement, const std::string& domain) {
  // Binds two values: the escaped pattern for FQNs below the domain and the domain itself for an
  // exact FQN. For example, domain "a_b.com" gives "%.a/_b.com", which matches "x.a_b.com" but not
  // "x.aXb.com". The trailing space lets the next "AND" fragment join cleanly.
  statement.sql += "ApplicationId IN (SELECT Id FROM Applications WHERE Fqn LIKE ?" + EscapeClause() + " OR ";
  statement.sql += "Fqn = ?) ";
  statement.values.emplace_back(BelowDomainPattern(domain));
  statement.values.emplace_back(domain);
}

// Matches rows whose comma-framed list holds the action as a whole element, or whose list is
// exactly "all". For example, stored ",read,write," matches "write" through "%,write,%", but it
// does not match "rit".
void AppendActionCondition(BoundStatement& statement, const std::string& action) {
  statement.sql += "AND (Actions LIKE ?" + EscapeClause() + " OR Actions = ',all,')";
  statement.values.emplace_back(ActionPattern(action));
}

// Drops the " AND" in front of the first condition and closes the statement.
void FinishFilter(BoundStatement& statement, std::string conditions) {
  // The text starts with " AND" unless the domain condition came first. For example, a filter with
  // only a protocol gives " AND Protocol = ?", which is trimmed and closed as " WHERE Protocol =
  // ?;". With no conditions at all, the statement selects every joined row.
  static const std::string AND = " AND";
  if (conditions.compare(0, AND.size(), AND) == 0) conditions.erase(0, AND.size());
  statement.sql += conditions.empty() ? ";" : " WHERE" + conditions + ";";
}

}  // namespace

// This must be a single character, because SQLite's ESCAPE clause accepts only one. EscapeClause
// and GetEscapedString both take it from here.
const char* const CHAR_ESCAPE = "/";

// The UNIQUE ... ON CONFLICT IGNORE constraints turn a repeated insert of the same application,
// address/name pair or capability into a no-op that still succeeds. IF NOT EXISTS lets the table
// creation run on an existing schema.
const char CREATE_TABLES_SQL[] =
    "CREATE TABLE IF NOT EXISTS Applications(Id              INTEGER    PRIMARY KEY AUTOINCREMENT,"
    "Fqn             TEXT       UNIQUE ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS Domains(IPv6Address     TEXT       NOT NULL,"
    "DomainName      TEXT       NOT NULL,UNIQUE(IPv6Address, DomainName) ON CONFLICT IGNORE );"
    "CREATE TABLE IF NOT EXISTS ServerCapabilities(ApplicationId  INTEGER   NOT NULL,"
    "ServiceName    TEXT      NOT NULL,Protocol       TEXT      NOT NULL,"
    "Port           INTEGER   NOT NULL,SecurityLevel  INTEGER   NOT NULL,"
    "FOREIGN KEY(ApplicationId) REFERENCES Applications(Id)UNIQUE(ApplicationId,"
    " ServiceName, Protocol, Port, SecurityLevel) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS ClientCapabilities(ApplicationId  INTEGER   NOT NULL,"
    "ServiceName    TEXT      NOT NULL,Protocol       TEXT      NOT NULL,"
    "Resource       TEXT      NOT NULL,Actions        TEXT      NOT NULL,"
    "FOREIGN KEY(ApplicationId) REFERENCES Applications(Id)UNIQUE(ApplicationId,"
    " ServiceName, Protocol, Resource, Actions) ON CONFLICT IGNORE);"
    "CREATE TABLE IF NOT EXISTS DatabaseSync( CombinedDigest TEXT      NOT NULL);"
    "INSERT INTO DatabaseSync(CombinedDigest) VALUES('');";

// For example, text "a_b" with c '_' yields "a/_b". Empty text yields an empty string, and each
// escape lengthens the result by one past the reserved size.
std::string GetEscapedString(const std::string& text, char c) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    if (character == c) escaped += CHAR_ESCAPE;
    escaped += character;
  }
  return escaped;
}

BoundStatement InsertApplicationStatement(const std::string& fqn) {
  return {"INSERT INTO Applications(Fqn) VALUES(?);", {fqn}};
}

BoundStatement InsertDomainNameStatement(const std::string& ipv6Address, const std::string& domainName) {
  return {"INSERT INTO Domains(IPv6Address, DomainName) VALUES(?, ?);", {ipv6Address, domainName}};
}

// ApplicationId comes from a subquery on the FQN, so the application row must exist first.
// Otherwise the subquery yields NULL and the NOT NULL constraint rejects the insert. The port is
// bound as int and the level as the number from SecurityLevelNumber.
BoundStatement InsertServerCapabilityStatement(const plenar::ServerCapability& capability) {
  return {std::string(
              "INSERT INTO ServerCapabilities(ApplicationId, ServiceName, Protocol, Port, SecurityLevel) ") +
              "VALUES ((SELECT Id FROM Applications WHERE Fqn = ?), ?, ?, ?, ?);",
          {capability.fqn, capability.serviceName, capability.protocol, static_cast<int>(capability.port),
           policy_rules::SecurityLevelNumber(capability.securityLevel)}};
}

// The framing commas are what ActionPattern needs: "read,write" is stored as ",read,write," and
// "all" as ",all,".
BoundStatement InsertClientCapabilityStatement(const plenar::ClientCapability& capability) {
  return {std::string(
              "INSERT INTO ClientCapabilities(ApplicationId, ServiceName, Protocol, Resource, Actions) ") +
              "VALUES ((SELECT Id FROM Applications WHERE Fqn = ?)" + ", ? , ? , ? , ?);",
          {capability.fqn, capability.serviceName, capability.protocol, capability.resource,
           "," + capability.actions + ","}};
}

BoundStatement DeleteApplicationStatement(const std::string& fqn) {
  // "?1" is one numbered parameter reused by all three statements, so a single bound value serves
  // them. The capability rows are deleted first because their subquery needs the application row
  // to still exist.
  const std::string ofApplication = "ApplicationId = (SELECT Id FROM Applications WHERE Fqn = ?1);";
  return {"DELETE FROM ServerCapabilities WHERE " + ofApplication + "DELETE FROM ClientCapabilities WHERE " +
              ofApplication + "DELETE FROM Applications WHERE " + "Fqn = ?1;",
          {fqn}};
}

// The pattern demands a dot before the domain, so only FQNs strictly below it are counted and an
// application named exactly the domain is not.
BoundStatement DomainInUseStatement(const std::string& domain) {
  return {"SELECT COUNT(*) FROM Applications WHERE Fqn LIKE ?" + EscapeClause() + ";",
          {BelowDomainPattern(domain)}};
}

BoundStatement DeleteDomainStatement(const std::string& domain) {
  return {"DELETE FROM Domains WHERE DomainName = ?;", {domain}};
}

// The comparison is exact text, so the address must be in the same canonical form used when it was
// inserted.
BoundStatement DomainsForIpv6Statement(const std::string& canonicalAddress) {
  return {"SELECT DomainName FROM Domains WHERE IPv6Address = ?;", {canonicalAddress}};
}

// The resource is always bound. For resource "r1" the condition becomes "(Resource = ? OR Resource
// = '')". For an empty resource it is "(Resource = ?)" bound to "", which matches only rows with
// an empty resource.
BoundStatement IsActionAllowedQueryCreate(const QueryAction& action) {
  BoundStatement statement{"SELECT COUNT(*) FROM ClientCapabilities WHERE ", {}};
  AppendDomainCondition(statement, action.domain);
  statement.sql += "AND ServiceName = ? ";
  statement.values.emplace_back(action.service);
  statement.sql += "AND Protocol = ? ";
  statement.values.emplace_back(action.protocol);
  // A row without resource grants every resource; a query without resource needs such a row.
  statement.sql += "AND (Resource = ?";
  statement.values.emplace_back(action.resource);
  statement.sql += action.resource.empty() ? ") " : " OR Resource = '') ";
  AppendActionCondition(statement, action.action);
  statement.sql += ";";
  return statement;
}

// For a non-messaging action neither service nor resource is compared, so, for example, a connect
// matches any row with the domain, protocol and action.
BoundStatement MqttIsActionAllowedQueryCreate(const QueryAction& action) {
  BoundStatement statement{"SELECT COUNT(*) FROM ClientCapabilities WHERE ", {}};
  AppendDomainCondition(statement, action.domain);
  statement.sql += "AND Protocol = ? ";
  statement.values.emplace_back(action.protocol);
  AppendActionCondition(statement, action.action);
  // Connecting and other broker-level actions do not name a topic; only messaging compares it.
  if (policy_rules::IsMessagingAction(action.action)) {
    statement.sql += "AND ServiceName = ? ";
    statement.values.emplace_back(action.service);
    statement.sql += "AND (Resource = ? OR Resource = '')";
    statement.values.emplace_back(action.resource);
  }
  statement.sql += ";";
  return statement;
}

BoundStatement IsServiceOfferingAllowedQueryCreate(const QueryService& service) {
  BoundStatement statement{"SELECT COUNT(*) FROM ServerCapabilities WHERE ", {}};
  AppendDomainCondition(statement, service.domain);
  statement.sql += "AND ServiceName = ? ";
  statement.values.emplace_back(service.service);
  statement.sql += "AND Protocol = ? ";
  statement.values.emplace_back(service.protocol);
  // With port 0 no Port condition is added, so the service on any port counts.
  if (service.port != 0) {
    statement.sql += "AND Port = ?";
    statement.values.emplace_back(static_cast<int>(service.port));
  }
  statement.sql += ";";
  return statement;
}

BoundStatement SecurityLevelQueryCreate(const QueryService& service) {
  std::string address;
  // Without a service name the domain must be an IPv6 address. FormatIpv6 returns empty when it is
  // not, and then the empty statement comes back. `address` is bound only in this branch.
  if (service.service.empty()) {
    address = FormatIpv6(service.domain);
    if (address.empty()) {
      DOZLogging::LogVerbose(Logger().SubLog("Invalid IPv6 address: " + service.domain));
      return {};
    }
  } else if (!ValidateInput(service.service, kStrict)) {
    return {};
  }
  BoundStatement statement{"SELECT SecurityLevel FROM ServerCapabilities ", {}};
  if (!service.service.empty()) {
    // Domain and port do not count: the level belongs to the service name.
    statement.sql += "WHERE ServiceName = ? ";
    statement.values.emplace_back(service.service);
  } else {
    // Each Domains row of the address is joined to every application whose FQN is that name or
    // ends in "." + name. Id is exposed as ApplicationId so that USING joins the result to
    // ServerCapabilities. For example, name "b.com" (length 5) takes substr(Fqn, -6): "a.b.com"
    // gives ".b.com" and matches, while "ab.com" gives "ab.com" and does not.
    statement.sql += "INNER JOIN (";
    statement.sql += "SELECT IPv6Address, DomainName, Fqn, Id AS ApplicationId FROM Domains ";
    // The domain rule: the domain itself or a name below it, never a name that merely ends like it.
    statement.sql +=
        "INNER JOIN Applications ON Applications.Fqn = Domains.DomainName OR "
        "substr(Applications.Fqn, -length(Domains.DomainName) - 1) = '.' || Domains.DomainName) ";
    statement.sql += "USING(ApplicationId) ";
    statement.sql += "WHERE IPv6Address = ? ";
    statement.values.emplace_back(address);
    statement.sql += "AND Port = ? ";
    statement.values.emplace_back(static_cast<int>(service.port));
  }
  // One row per distinct level: a single row means every matching server agrees.
  statement.sql += "GROUP BY SecurityLevel";
  statement.sql += ";";
  return statement;
}

BoundStatement ClientCapabilitiesQueryCreate(const capability_query_if::ClientCapability& filter) {
  BoundStatement statement{
      "SELECT Applications.Fqn, ClientCapabilities.ServiceName, ClientCapabilities.Protocol, "
      "ClientCapabilities.Resource, ClientCapabilities.Actions FROM Applications INNER JOIN "
      "ClientCapabilities "
      "ON Applications.Id = ClientCapabilities.ApplicationId",
      {}};
  // The domain condition is the only one without a leading " AND". When it is absent, FinishFilter
  // strips the AND of whichever condition comes first.
  std::string conditions;
  if (!filter.domain.empty()) {
    conditions += " ApplicationId IN (SELECT Id FROM Applications WHERE Fqn LIKE ?" + EscapeClause() + " OR" +
                  " Fqn = ?)";
    statement.values.emplace_back(BelowDomainPattern(filter.domain));
    statement.values.emplace_back(filter.domain);
  }
  if (!filter.service.empty()) {
    conditions += " AND ServiceName = ?";
    statement.values.emplace_back(filter.service);
  }
  if (!filter.protocol.empty()) {
    conditions += " AND Protocol = ?";
    statement.values.emplace_back(filter.protocol);
  }
  if (!filter.resource.empty()) {
    conditions += " AND (Resource = ? OR Resource = '')";
    statement.values.emplace_back(filter.resource);
  }
  if (!filter.action.empty()) {
    conditions += " AND (Actions LIKE ?" + EscapeClause() + " OR Actions = ',all,')";
    statement.values.emplace_back(ActionPattern(filter.action));
  }
  FinishFilter(statement, std::move(conditions));
  return statement;
}

BoundStatement ServerCapabilitiesQueryCreate(const capability_query_if::ServerCapability& filter) {
  BoundStatement statement{
      "SELECT Applications.Fqn, ServerCapabilities.ServiceName, ServerCapabilities.Protocol, "
      "ServerCapabilities.Port, ServerCapabilities.SecurityLevel FROM Applications INNER JOIN "
      "ServerCapabilities "
      "ON Applications.Id = ServerCapabilities.ApplicationId",
      {}};
  // Port and level are numbers, so the sentinel values above, rather than emptiness, mean "any".
  std::string conditions;
  if (!filter.domain.empty()) {
    conditions += " ApplicationId IN (SELECT Id FROM Applications WHERE Fqn LIKE ?" + EscapeClause() + " OR" +
                  " Fqn = ?)";
    statement.values.emplace_back(BelowDomainPattern(filter.domain));
    statement.values.emplace_back(filter.domain);
  }
  if (!filter.service.empty()) {
    conditions += " AND ServiceName = ?";
    statement.values.emplace_back(filter.service);
  }
  if (!filter.protocol.empty()) {
    conditions += " AND Protocol = ?";
    statement.values.emplace_back(filter.protocol);
  }
  if (filter.port != ANY_PORT_FILTER) {
    conditions += " AND Port = ?";
    statement.values.emplace_back(static_cast<int>(filter.port));
  }
  if (filter.securityLevel != ANY_SECURITY_LEVEL) {
    conditions += " AND SecurityLevel = ?";
    statement.values.emplace_back(policy_rules::SecurityLevelNumber(filter.securityLevel));
  }
  FinishFilter(statement, std::move(conditions));
  return statement;
}

// Values appear in binding order. Texts are wrapped in single quotes as they are, and any kind
// other than text or integer prints as NULL.
std::string Describe(const BoundStatement& statement) {
  std::string text = statement.sql + " with values [";
  for (std::size_t i = 0; i < statement.values.size(); ++i) {
    const SqlValue& value = statement.values[i];
    if (i > 0) text += ", ";
    if (value.GetKind() == SqlValue::Kind::kText) {
      text += "'" + value.GetText() + "'";
    } else if (value.GetKind() == SqlValue::Kind::kInteger) {
      text += std::to_string(value.GetInteger());
    } else {
      text += "NULL";
    }
  }
  return text + "]";
}

}  // namespace capability_statements
}  // namespace plenar
