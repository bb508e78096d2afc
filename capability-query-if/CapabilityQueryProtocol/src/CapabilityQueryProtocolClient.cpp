// The client half of the codec: building queries, reading answers and notifications.
#include "CapabilityQuery.pb.h"
#include "CapabilityQueryProtocol.h"
#include "CapabilityQueryWire.h"
#include "DOZLogging.h"

namespace capability_query_if {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;
namespace proto = capability_query_proto;
using wire::Fill;
using wire::Frame;
using wire::FrameRead;
using wire::IsAcceptedLevel;
using wire::kMaxPort;
using wire::LevelFromWire;
using wire::ReadFrameBody;

// Serializes the five action strings into the action submessage of a QueryRequest and frames it as
// a query; a request whose serialized payload is over 65535 bytes comes back as an empty vector,
// because ConstructMessage refuses it.
std::vector<uint8_t> CapabilityQueryProtocol::ConstructActionQueryMsg(const QueryAction& action,
                                                                      uint32_t requestId) {
  DOZLogging::LogInfo(DOZLogEntry("ActionQuery: domain=")
                      << action.domain << " protocol=" << action.protocol << " service=" << action.service
                      << " resource=" << action.resource << " action=" << action.action
                      << " reqId=" << requestId);
  proto::QueryRequest request;
  request.set_messagetype(proto::ACTION_QUERY);
  request.set_requestid(requestId);
  proto::Action& out = *request.mutable_action();
  out.set_domain(action.domain);
  out.set_protocol(action.protocol);
  out.set_service(action.service);
  out.set_resource(action.resource);
  out.set_action(action.action);
  return Frame(request, kFrameQuery, "Constructing ActionQuery message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(const QueryService& service,
                                                                               uint32_t requestId) {
  // The request id is logged along with the filter so that a query can be matched with its answer
  // in the log.
  DOZLogging::LogInfo(DOZLogEntry("ServiceOfferingQuery: domain=")
                      << service.domain << " protocol=" << service.protocol << " service=" << service.service
                      << " port=" << service.port << " reqId=" << requestId);
  proto::QueryRequest request;
  request.set_messagetype(proto::SERVICE_QUERY);
  request.set_requestid(requestId);
  // Fill copies domain, protocol, service and port into the service submessage; the daemon reader
  // rejects ports above 65535, but a uint16_t here cannot exceed that.
  Fill(*request.mutable_service(), service);
  return Frame(request, kFrameQuery, "Constructing ServiceOfferingQuery message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(const QueryService& service,
                                                                             uint32_t requestId) {
  DOZLogging::LogInfo(DOZLogEntry("SecurityLevelQuery: domain=")
                      << service.domain << " service=" << service.service << " port=" << service.port
                      << " reqId=" << requestId);
  proto::QueryRequest request;
  request.set_messagetype(proto::SECURITY_QUERY);
  request.set_requestid(requestId);
  Fill(*request.mutable_service(), service);
  return Frame(request, kFrameQuery, "Constructing SecurityLevelQuery message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(
    const ClientCapability& filter, uint32_t requestId) {
  // Unlike the other builders, this log line has no reqId, although the id is still sent.
  DOZLogging::LogInfo(DOZLogEntry("ClientCapabilitiesQuery: domain=")
                      << filter.domain << " protocol=" << filter.protocol << " service=" << filter.service
                      << " resource=" << filter.resource << " action=" << filter.action);
  proto::QueryRequest request;
  request.set_messagetype(proto::CLIENT_CAPABILITIES_QUERY);
  request.set_requestid(requestId);
  Fill(*request.mutable_clientcapability(), filter);
  return Frame(request, kFrameQuery, "Constructing ClientCapabilitiesQuery message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(
    const ServerCapability& filter, uint32_t requestId) {
  // The level is cast to int for logging so that it prints as a signed number, for example -1 for
  // an unknown level.
  DOZLogging::LogInfo(DOZLogEntry("ServerCapabilitiesQuery: domain=")
                      << filter.domain << " protocol=" << filter.protocol << " service=" << filter.service
                      << " port=" << filter.port
                      << " securitylevel=" << static_cast<int>(filter.securityLevel));
  proto::QueryRequest request;
  request.set_messagetype(proto::SERVER_CAPABILITIES_QUERY);
  request.set_requestid(requestId);
  // Fill sends the level sign-extended to 32 bits, so a level of -1 goes out as 4294967295.
  Fill(*request.mutable_servercapability(), filter);
  return Frame(request, kFrameQuery, "Constructing ServerCapabilitiesQuery message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructReloadManifestsReqMsg() {
  DOZLogging::LogVerbose("Constructing ReloadManifests message");
  proto::QueryRequest request;
  request.set_messagetype(proto::RELOAD_COMMAND);
  // The request id is fixed at 0 and no submessage is set, so every reload request has the same
  // bytes.
  request.set_requestid(0);
  return Frame(request, kFrameQuery, "Constructing ReloadManifests message failed");
}

namespace {

// Decodes a QueryResponse; a result of type kInvalidResponse keeps the default members.
QueryResultItem DecodeResponse(const proto::QueryResponse& response) {
  // Each rejection below returns a fresh default item rather than this partly filled one, so a
  // failed decode never carries a type, flag or request id.
  QueryResultItem item;
  switch (response.messagetype()) {
    case proto::ACTION_QUERY:
    case proto::SERVICE_QUERY:
      // Action and offering answers differ only in their result type; only a return code of
      // exactly 1 means allowed, and 0 or any other value means denied.
      item.type = response.messagetype() == proto::ACTION_QUERY ? kActionResponse : kServiceOfferingResponse;
      item.allowed = response.returncode() == 1;
      break;
    case proto::SECURITY_QUERY:
      // The return code is checked as a signed number before LevelFromWire narrows it to eight
      // bits; for example, 3 is rejected, while -1 is accepted as is.
      if (!IsAcceptedLevel(response.returncode())) {
        DOZLogging::LogError(DOZLogEntry("Security level is out of range: ") << response.returncode());
        return QueryResultItem();
      }
      item.type = kSecurityLevelResponse;
      item.securityLevel = LevelFromWire(response.returncode());
      break;
    case proto::CLIENT_CAPABILITIES_QUERY: {
      // Entries are copied in wire order into a shared list; the list is empty when the answer
      // carries none, and the status is the raw return code.
      auto caps = std::make_shared<std::vector<ClientCapability>>();
      for (const proto::ClientCapability& in : response.clientcapability()) {
        caps->push_back({in.domain(), in.protocol(), in.service(), in.resource(), in.action()});
      }
      item.type = kClientCapabilitiesResponse;
      item.clientCapabilities = caps;
      item.status = response.returncode();
      break;
    }
    case proto::SERVER_CAPABILITIES_QUERY: {
      auto caps = std::make_shared<std::vector<ServerCapability>>();
      for (const proto::ServerCapability& in : response.servercapability()) {
        // One bad entry rejects the whole answer, not just that entry; the port is narrowed to
        // uint16_t only after this check.
        if (in.port() > kMaxPort) {
          DOZLogging::LogError(DOZLogEntry("Port number is out of range: ") << in.port());
          return QueryResultItem();
        }
        // The unsigned wire value is read back as int32_t, so a sign-extended 4294967295 becomes
        // -1 and is accepted, while 256 stays 256 and fails the level check.
        const int32_t level = static_cast<int32_t>(in.securitylevel());
        if (!IsAcceptedLevel(level)) {
          DOZLogging::LogError(DOZLogEntry("Security level is out of range:") << level);
          return QueryResultItem();
        }
        caps->push_back({in.domain(), in.protocol(), in.service(), static_cast<uint16_t>(in.port()),
                         LevelFromWire(level)});
      }
      item.type = kServerCapabilitiesResponse;
      item.serverCapabilities = caps;
      item.status = response.returncode();
      break;
    }
    case proto::RELOAD_COMMAND:
      // A reload answer is always reported as allowed, whatever its return code.
      item.type = kReloadManifestsResponse;
      item.allowed = true;
      break;
    // Any type not listed above, including INVALID_MSG_TYPE, gives an invalid item.
    default:
      DOZLogging::LogError(DOZLogEntry("Message with incorrect type received: ")
                           << static_cast<int>(response.messagetype()));
      return QueryResultItem();
  }
  // The request id is copied only here, on the success path.
  item.requestId = response.requestid();
  return item;
}

}  // namespace

std::pair<ReadStatus, QueryResultItem> CapabilityQueryProtocol::ReadServerMessage(
    const StreamCommunicatorIf& comm) {
  // Every failure except a stream that ends right after the type byte reports kReadInvalid with a
  // default item.
  const std::pair<ReadStatus, QueryResultItem> invalid(kReadInvalid, QueryResultItem());
  // 0 means the type byte was missing or was neither 1 nor 2; only when the byte was present is
  // the failure logged.
  const uint8_t frameType = ReadServerMessageType(comm);
  if (frameType == 0) {
    return invalid;
  }
  std::vector<uint8_t> payload;
  uint8_t version = 0;
  switch (ReadFrameBody(comm, payload, version)) {
    // The stream ended right after the type byte, so the frame is reported as truncated rather
    // than invalid.
    case FrameRead::kNoVersion:
      DOZLogging::LogError("Server message was truncated");
      return {kReadTruncated, QueryResultItem()};
    case FrameRead::kBadVersion:
      DOZLogging::LogError(DOZLogEntry("Server message has invalid protocol version ")
                           << version << ", version " << kProtocolVersion << " expected");
      return invalid;
    // ReadMsgLength also yields 0 when the two length bytes cannot be read, so both cases end
    // here.
    case FrameRead::kZeroLength:
      DOZLogging::LogError("Processing server message aborted, message length is zero");
      return invalid;
    case FrameRead::kShortPayload:
      DOZLogging::LogError("Processing server message aborted, message truncated");
      return invalid;
    case FrameRead::kOk:
      break;
  }
  // Frame type 1 carries a QueryResponse, and the only other value that can reach this point is 2,
  // which carries a notification.
  if (frameType == kFrameQuery) {
    proto::QueryResponse response;
    if (!response.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
      DOZLogging::LogError("Parsing QueryResponse message failed");
      return invalid;
    }
    // The status is kReadOk even when DecodeResponse rejects the answer, so callers have to check
    // the item's type as well.
    return {kReadOk, DecodeResponse(response)};
  }
  proto::ServerNotification notification;
  if (!notification.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    DOZLogging::LogError("Parsing ClientCommandReq message failed");
    return invalid;
  }
  // A notification with any event other than CACHE_INVALIDATED still reports kReadOk, with a
  // default item.
  QueryResultItem item;
  if (notification.event() == proto::CACHE_INVALIDATED) {
    DOZLogging::LogInfo("Received CACHE_INVALIDATED message");
    item.type = kCacheInvalidated;
  }
  return {kReadOk, item};
}

}  // namespace capability_query_if
