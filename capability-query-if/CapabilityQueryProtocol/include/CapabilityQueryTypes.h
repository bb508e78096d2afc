// Value types of the capability queries, shared by the daemon, the query client library and the control
// library. What each member means in a query and in an answer is the capability cache's business; the
// codec copies them one to one to and from the wire.
#ifndef CAPABILITY_QUERY_IF_CAPABILITY_QUERY_TYPES_H
#define CAPABILITY_QUERY_IF_CAPABILITY_QUERY_TYPES_H

#include <cstdint>
#include <string>

namespace capability_query_if {

// Security level of a service. 8 is the wildcard of a server capabilities filter; -1 means that no single
// level is known. -2 and -3 are accepted from the wire but never produced by the daemon.
enum SecurityLevel : int8_t {
  kSecurityLevelUnknown = -1,
  kSecurityLevelNone = 0,
  kSecurityLevelAuthentic = 1,
  kSecurityLevelConfidential = 2,
  kSecurityLevelAny = 8,
};

// Outcome of a client or server capabilities query.
enum ECapabilityQueryStatus : int32_t {
  kInvalidCapabilityRequest = -1,
  kCapabilitiesFound = 0,
  kNoCapabilitiesFound = 1,
  kTooManyCapabilities = 2,
};

// Is `action` on `resource` of `service` over `protocol` allowed for `domain` (an IPv6 address, a domain
// name or an FQN)?
struct QueryAction {
  std::string domain;
  std::string protocol;
  std::string service;
  std::string resource;
  std::string action;
};

// A service offering: may `domain` offer `service` over `protocol` on `port`?
struct QueryService {
  std::string domain;
  std::string protocol;
  std::string service;
  uint16_t port = 0;
};

// A client capability row, or a filter for them.
struct ClientCapability {
  std::string domain;
  std::string protocol;
  std::string service;
  std::string resource;
  std::string action;
};

// A server capability row, or a filter for them (port 0xFFFF and level 8 match anything).
struct ServerCapability {
  std::string domain;
  std::string protocol;
  std::string service;
  uint16_t port = 0;
  SecurityLevel securityLevel = kSecurityLevelUnknown;
};

}  // namespace capability_query_if

#endif
