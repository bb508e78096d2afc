// The SQL of the capability cache: the schema and one statement per question. The statement texts are
// fixed; every value a query or a manifest brings (names, domains, LIKE patterns, numbers) is a bound
// parameter, so no value can change what a statement does. A value placed into a LIKE pattern has its "_"
// escaped with "/" (the statements say ESCAPE '/'), so it matches only an underscore.
//
// The builders expect the query values already validated and lower-cased by the cache. All functions are
// re-entrant.
#ifndef PLENAR_CAPABILITY_CACHE_CAPABILITY_STATEMENTS_H
#define PLENAR_CAPABILITY_CACHE_CAPABILITY_STATEMENTS_H

#include <string>

#include "CapabilityQueryTypes.h"
#include "ManifestCapabilities.h"
#include "SqlValue.h"

namespace plenar {
namespace capability_statements {

// SQL text with its parameters ("?") and the values bound to them, in order. An empty `sql` is a
// statement that selects nothing.
struct BoundStatement {
  std::string sql;
  sqlite_utils::SqlValues values;
};

// The escape character of every LIKE pattern.
extern const char* const CHAR_ESCAPE;

// The whole schema, executed as one string; it also creates the sync mark row.
extern const char CREATE_TABLES_SQL[];

// `text` with every `c` preceded by CHAR_ESCAPE.
std::string GetEscapedString(const std::string& text, char c);

BoundStatement InsertApplicationStatement(const std::string& fqn);
BoundStatement InsertDomainNameStatement(const std::string& ipv6Address, const std::string& domainName);
BoundStatement InsertServerCapabilityStatement(const ServerCapability& capability);
// Stores the action list with a comma added at each end.
BoundStatement InsertClientCapabilityStatement(const ClientCapability& capability);
// Removes the application row and its capability rows (three statements, one string).
BoundStatement DeleteApplicationStatement(const std::string& fqn);
// COUNT(*) of the applications whose FQN ends in "." + domain.
BoundStatement DomainInUseStatement(const std::string& domain);
BoundStatement DeleteDomainStatement(const std::string& domain);
// DomainName of every Domains row of the canonical address.
BoundStatement DomainsForIpv6Statement(const std::string& canonicalAddress);

// COUNT(*) of the client capability rows that allow `action` (domain already resolved to a name).
BoundStatement IsActionAllowedQueryCreate(const capability_query_if::QueryAction& action);
// The same for protocol "mqtt": service and resource count only for publish, subscribe and unsubscribe.
BoundStatement MqttIsActionAllowedQueryCreate(const capability_query_if::QueryAction& action);
// COUNT(*) of the server capability rows that allow the offering; port 0 means any port.
BoundStatement IsServiceOfferingAllowedQueryCreate(const capability_query_if::QueryService& service);
// One row per distinct security level of the service name, or, without a service name, of the servers on
// the port of every application whose FQN ends with a domain of the address. The empty statement when
// the service name is not kStrict or, without one, the domain is no IPv6 address (logged verbose).
BoundStatement SecurityLevelQueryCreate(const capability_query_if::QueryService& service);
// Rows (Fqn, ServiceName, Protocol, Resource, Actions) matching the non-empty members of `filter`.
BoundStatement ClientCapabilitiesQueryCreate(const capability_query_if::ClientCapability& filter);
// Rows (Fqn, ServiceName, Protocol, Port, SecurityLevel) matching `filter`; port 0xFFFF and level 8 match
// any.
BoundStatement ServerCapabilitiesQueryCreate(const capability_query_if::ServerCapability& filter);

// The statement and its values in one line, for the debug log.
std::string Describe(const BoundStatement& statement);

}  // namespace capability_statements
}  // namespace plenar

#endif
