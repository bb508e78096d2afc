/*
 * Implements the frame codec for the shown operations. The primitives write or read the four-byte
 * header. Each daemon-side builder fills a protobuf message and passes it to wire::Frame with a
 * frame type and an error text. ReadClientMessage checks the type byte, gets version, length and
 * payload from wire::ReadFrameBody, parses a QueryRequest, and then switches on its kind,
 * range-checking ports and levels before copying fields into a QueryRequestItem. No state is kept
 * between calls; every failure becomes a log line plus an empty frame or a status.
 */
#include "CapabilityQueryProtocol.h"

#include "CapabilityQuery.pb.h"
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

namespace {

// Verbose lines come with every query; their text is built only when they are written.
bool VerboseEnabled() { return DOZLogging::IsEnabled(doz_logging::kVerbose); }

}  // namespace

// The macro aborts on a mismatch between the generated headers and the linked protobuf library;
// the static operations never run this check themselves.
CapabilityQueryProtocol::CapabilityQueryProtocol() { GOOGLE_PROTOBUF_VERIFY_VERSION; }

CapabilityQueryProtocol::~CapabilityQueryProtocol() = default;

void CapabilityQueryProtocol::InsertMsgLength(std::vector<uint8_t>& frame, uint16_t length) {
  // High byte first: 300 (0x012C) pushes 0x01, then 0x2C.
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length & 0xFF));
}

uint16_t CapabilityQueryProtocol::GetMsgLength(const std::vector<uint8_t>& bytes) {
  // The bytes are promoted to int before the shift, so 0x01, 0x2C gives 256 + 44 = 300 without
  // truncation.
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint16_t CapabilityQueryProtocol::ReadMsgLength(const StreamCommunicatorIf& comm) {
  const std::vector<uint8_t> bytes = comm.ReadNBytes(2);
  if (bytes.size() < 2) {
    DOZLogging::LogError("Processing message aborted, could not read length");
    // 0 can serve as the error value because a zero length is never valid on this socket.
    return 0;
  }
  return GetMsgLength(bytes);
}

bool CapabilityQueryProtocol::ReadClientMessageType(const StreamCommunicatorIf& comm) {
  const std::vector<uint8_t> byte = comm.ReadNBytes(1);
  // A missing byte and a wrong byte both give false without a log line, so the caller cannot tell
  // a closed stream from a bad type.
  return byte.size() == 1 && byte[0] == kFrameQuery;
}

uint8_t CapabilityQueryProtocol::ReadServerMessageType(const StreamCommunicatorIf& comm) {
  const std::vector<uint8_t> byte = comm.ReadNBytes(1);
  // A missing byte returns 0 without a log line; only a wrong value is logged.
  if (byte.empty()) {
    return 0;
  }
  if (byte[0] == kFrameQuery || byte[0] == kFrameNotification) {
    return byte[0];
  }
  DOZLogging::LogError(DOZLogEntry("Invalid server message type: ") << byte[0]);
  return 0;
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructMessage(const std::string& payload,
                                                               uint8_t frameType) {
  // Checking before the cast below keeps the length from wrapping: 65536 bytes would otherwise be
  // announced as 0.
  if (payload.size() > kMaxPayloadSize) {
    DOZLogging::LogError("Constructing message failed, max size exceeded");
    return {};
  }
  std::vector<uint8_t> frame;
  // Four header bytes: type, version and two length bytes.
  frame.reserve(payload.size() + 4);
  frame.push_back(frameType);
  frame.push_back(kProtocolVersion);
  InsertMsgLength(frame, static_cast<uint16_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// --- Daemon side ---

std::pair<ReadStatus, QueryRequestItem> CapabilityQueryProtocol::ReadClientMessage(
    const StreamCommunicatorIf& comm) {
  // Prebuilt results with default items so that every failure path returns the same shape.
  const std::pair<ReadStatus, QueryRequestItem> invalid(kReadInvalid, QueryRequestItem());
  const std::pair<ReadStatus, QueryRequestItem> truncated(kReadTruncated, QueryRequestItem());
  if (!ReadClientMessageType(comm)) {
    return invalid;
  }
  std::vector<uint8_t> payload;
  uint8_t version = 0;
  switch (ReadFrameBody(comm, payload, version)) {
    case FrameRead::kNoVersion:
      DOZLogging::LogError("Client message was truncated");
      return truncated;
    case FrameRead::kBadVersion:
      DOZLogging::LogError(DOZLogEntry("Client message has invalid protocol version ")
                           << version << ", version " << kProtocolVersion << " expected");
      return invalid;
    // A zero length is reported as truncated, not invalid, in line with the header's contract.
    case FrameRead::kZeroLength:
      DOZLogging::LogError("ReadClientMessage socket closed");
      return truncated;
    case FrameRead::kShortPayload:
      DOZLogging::LogError("ReadClientMessage message truncated");
      return truncated;
    case FrameRead::kOk:
      break;
  }
  proto::QueryRequest request;
  // The cast to int is lossless because ReadFrameBody bounds the payload by the 16-bit length.
  if (!request.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    DOZLogging::LogError("Received message could not be recognized");
    return invalid;
  }
  QueryRequestItem item;
  // The id is copied before the kind switch; the reload case overrides it with 0.
  item.requestId = request.requestid();
  // A sub-message other than the one the kind names reads as the all-empty default of the named one.
  switch (request.messagetype()) {
    case proto::ACTION_QUERY: {
      if (VerboseEnabled()) DOZLogging::LogVerbose("Received query type: ACTION_QUERY");
      const proto::Action& action = request.action();
      item.type = kActionQuery;
      item.domain = action.domain();
      item.protocol = action.protocol();
      item.service = action.service();
      item.resource = action.resource();
      item.action = action.action();
      break;
    }
    case proto::SERVICE_QUERY:
    case proto::SECURITY_QUERY: {
      // One case serves both kinds because they carry the same Service sub-message; only the
      // resulting item type differs.
      const bool offering = request.messagetype() == proto::SERVICE_QUERY;
      if (VerboseEnabled()) {
        DOZLogging::LogVerbose(offering ? "Received query type: SERVICE_OFFERING_QUERY"
                                        : "Received query type: SECURITY_LEVEL_QUERY");
      }
      const proto::Service& service = request.service();
      // The wire field is wider than 16 bits, so it is checked before the cast below; 70000 is
      // rejected rather than wrapping to 4464.
      if (service.port() > kMaxPort) {
        DOZLogging::LogError(DOZLogEntry("Port number is out of range: ") << service.port());
        return invalid;
      }
      item.type = offering ? kServiceOfferingQuery : kSecurityLevelQuery;
      item.domain = service.domain();
      item.protocol = service.protocol();
      item.service = service.service();
      item.port = static_cast<uint16_t>(service.port());
      break;
    }
    case proto::CLIENT_CAPABILITIES_QUERY: {
      if (VerboseEnabled()) DOZLogging::LogVerbose("Received query type: CLIENT_CAPABILITIES_QUERY");
      const proto::ClientCapability& filter = request.clientcapability();
      item.type = kClientCapabilitiesQuery;
      item.domain = filter.domain();
      item.protocol = filter.protocol();
      item.service = filter.service();
      item.resource = filter.resource();
      item.action = filter.action();
      break;
    }
    case proto::SERVER_CAPABILITIES_QUERY: {
      if (VerboseEnabled()) DOZLogging::LogVerbose("Received query type: SERVER_CAPABILITIES_QUERY");
      const proto::ServerCapability& filter = request.servercapability();
      if (filter.port() > kMaxPort) {
        DOZLogging::LogError(DOZLogEntry("port number is out of range: ") << filter.port());
        return invalid;
      }
      // Only levels in the accepted set pass, and LevelFromWire converts a level only after it has
      // been checked.
      const int32_t level = static_cast<int32_t>(filter.securitylevel());
      if (!IsAcceptedLevel(level)) {
        DOZLogging::LogError(DOZLogEntry("Security level is out of range: ") << level);
        return invalid;
      }
      item.type = kServerCapabilitiesQuery;
      item.domain = filter.domain();
      item.protocol = filter.protocol();
      item.service = filter.service();
      item.port = static_cast<uint16_t>(filter.port());
      item.securityLevel = LevelFromWire(level);
      break;
    }
    case proto::RELOAD_COMMAND:
      if (VerboseEnabled()) DOZLogging::LogVerbose("Received query type: RELOAD_MANIFESTS");
      item.type = kReloadManifests;
      // Whatever id the client sent, a reload always carries request id 0.
      item.requestId = 0;
      break;
    // Also catches enum values unknown to this build that arrive from the wire, logged as their
    // integer value.
    default:
      DOZLogging::LogError(DOZLogEntry("Invalid query received: ")
                           << static_cast<int>(request.messagetype()));
      return invalid;
  }
  return {kReadOk, item};
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructServerResponseMsg(ResponseType type, bool result,
                                                                         uint32_t requestId) {
  if (VerboseEnabled()) {
    DOZLogging::LogVerbose(DOZLogEntry("Constructing QueryResponse message. Status: ") << (result ? 1 : 0));
  }
  proto::QueryResponse response;
  // Only three answer kinds use a plain return code here; security level and capabilities answers
  // have their own builders.
  switch (type) {
    case kActionResponse:
      response.set_messagetype(proto::ACTION_QUERY);
      break;
    case kServiceOfferingResponse:
      response.set_messagetype(proto::SERVICE_QUERY);
      break;
    case kReloadManifestsResponse:
      response.set_messagetype(proto::RELOAD_COMMAND);
      break;
    default:
      DOZLogging::LogError("Invalid message type for QueryResponse");
      return {};
  }
  response.set_requestid(requestId);
  response.set_returncode(result ? 1 : 0);
  return Frame(response, kFrameQuery, "Constructing QueryResponse message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(SecurityLevel level,
                                                                                     uint32_t requestId) {
  if (VerboseEnabled()) {
    DOZLogging::LogVerbose(DOZLogEntry("Constructing SecurityQueryResponse message. Status: ")
                           << static_cast<int>(level));
  }
  proto::QueryResponse response;
  response.set_messagetype(proto::SECURITY_QUERY);
  response.set_requestid(requestId);
  // The level itself is the return code, so an unknown level goes out as -1.
  response.set_returncode(static_cast<int32_t>(level));
  return Frame(response, kFrameQuery, "Constructing SecurityLevelQueryResponse message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(
    ECapabilityQueryStatus status, const std::vector<ClientCapability>& caps, uint32_t requestId) {
  if (VerboseEnabled()) {
    DOZLogging::LogVerbose(DOZLogEntry("Constructing ClientCapabilitiesResponse message. Query result: ")
                           << static_cast<int>(status));
  }
  proto::QueryResponse response;
  response.set_messagetype(proto::CLIENT_CAPABILITIES_QUERY);
  response.set_requestid(requestId);
  response.set_returncode(status);
  // For any other status the list stays empty even when caps holds entries.
  if (status == kCapabilitiesFound) {
    for (const ClientCapability& cap : caps) {
      Fill(*response.add_clientcapability(), cap);
    }
  }
  // A list whose serialized form exceeds 65535 bytes gives an empty vector, as the header states.
  return Frame(response, kFrameQuery, "Constructing ClientCapabilitiesResponse message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(
    ECapabilityQueryStatus status, const std::vector<ServerCapability>& caps, uint32_t requestId) {
  if (VerboseEnabled()) {
    DOZLogging::LogVerbose(DOZLogEntry("Constructing ServerCapabilitiesResponse message. Query result: ")
                           << static_cast<int>(status));
  }
  proto::QueryResponse response;
  response.set_messagetype(proto::SERVER_CAPABILITIES_QUERY);
  response.set_requestid(requestId);
  response.set_returncode(status);
  if (status == kCapabilitiesFound) {
    for (const ServerCapability& cap : caps) {
      Fill(*response.add_servercapability(), cap);
    }
  }
  return Frame(response, kFrameQuery, "Constructing ServerCapabilitiesResponse message failed");
}

std::vector<uint8_t> CapabilityQueryProtocol::ConstructCacheInvalidatedMsg() {
  if (VerboseEnabled()) DOZLogging::LogVerbose("Constructing CacheInvalidated message");
  proto::ServerNotification notification;
  // The notification carries only its event; it has no request id.
  notification.set_event(proto::CACHE_INVALIDATED);
  return Frame(notification, kFrameNotification, "Constructing CacheInvalidated message failed");
}

}  // namespace capability_query_if
