// Decoded frames of the capability query socket: a client query as the daemon reads it, and a daemon
// answer or notification as a client reads it, each with the status of the read.
#ifndef CAPABILITY_QUERY_IF_QUERY_ITEMS_H
#define CAPABILITY_QUERY_IF_QUERY_ITEMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"

namespace capability_query_if {

// Result callback of a query, defined by the query client library; the codec only carries the pointer.
class IResponseCallback;

enum QueryReqType : uint8_t {
  kActionQuery = 0,
  kServiceOfferingQuery = 1,
  kSecurityLevelQuery = 2,
  kClientCapabilitiesQuery = 3,
  kServerCapabilitiesQuery = 4,
  kReloadManifests = 5,
  kInvalidQuery = 6,
};

enum ResponseType : uint8_t {
  kActionResponse = 0,
  kServiceOfferingResponse = 1,
  kSecurityLevelResponse = 2,
  kClientCapabilitiesResponse = 3,
  kServerCapabilitiesResponse = 4,
  kCacheInvalidated = 5,
  kReloadManifestsResponse = 6,
  kInvalidResponse = 7,
};

enum ReadStatus : uint8_t {
  kReadOk = 0,
  kReadInvalid = 1,    // not a valid frame or message
  kReadTruncated = 2,  // the stream ended or delivered too few bytes inside a frame
};

// A decoded client query. Which members are filled depends on `type`.
struct QueryRequestItem {
  QueryRequestItem() = default;
  // Copies domain, protocol, service and port from `service` (a null pointer leaves them empty and 0).
  QueryRequestItem(std::shared_ptr<const QueryService> service, QueryReqType queryType,
                   IResponseCallback* responseCallback);

  QueryReqType type = kInvalidQuery;
  uint32_t requestId = 0;
  std::string domain;
  std::string protocol;
  std::string service;
  std::string resource;
  std::string action;
  uint16_t port = 0;
  SecurityLevel securityLevel = kSecurityLevelUnknown;
  IResponseCallback* callback = nullptr;  // not owned; always null on the daemon side
};

// A decoded daemon frame. Copies share the capability lists.
struct QueryResultItem {
  ResponseType type = kInvalidResponse;
  uint32_t requestId = 0;
  bool allowed = false;
  SecurityLevel securityLevel = kSecurityLevelUnknown;
  std::shared_ptr<std::vector<ClientCapability>> clientCapabilities;
  std::shared_ptr<std::vector<ServerCapability>> serverCapabilities;
  int status = kInvalidCapabilityRequest;  // ECapabilityQueryStatus of a capabilities answer
};

}  // namespace capability_query_if

#endif
