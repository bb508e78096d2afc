/*
 * Implements the helpers that the codec's builders and readers share. Levels are checked against a
 * fixed set and converted between the signed enum and the unsigned wire field. Protobuf messages
 * are serialized and handed to ConstructMessage for framing. Value types are copied field by field
 * into protobuf submessages. The version, length and payload that follow a type byte are read and
 * classified into a FrameRead outcome.
 */
#include "CapabilityQueryWire.h"

#include "CapabilityQueryProtocol.h"
#include "DOZLogging.h"

namespace capability_query_if {
namespace wire {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;
namespace proto = capability_query_proto;

// Values in the gap from 3 to 7, values above 8 and values below -3 are rejected; for example, 3,
// 256 and -4.
bool IsAcceptedLevel(int32_t level) {
  switch (level) {
    case -3:
    case -2:
    case -1:
    case 0:
    case 1:
    case 2:
    case 8:
      return true;
    default:
      return false;
  }
}

// The int32_t step sign-extends before the reinterpretation, so -1 becomes 4294967295 and 2 stays
// 2.
uint32_t LevelOnWire(SecurityLevel level) { return static_cast<uint32_t>(static_cast<int32_t>(level)); }
// The narrowing to int8_t loses bits, so callers run IsAcceptedLevel first; without that check,
// 256 would turn into 0.
SecurityLevel LevelFromWire(int32_t level) { return static_cast<SecurityLevel>(static_cast<int8_t>(level)); }

std::vector<uint8_t> Frame(const google::protobuf::Message& message, uint8_t frameType, const char* failure) {
  std::string payload;
  if (!message.SerializeToString(&payload)) {
    DOZLogging::LogError(failure);
  }
  // ConstructMessage returns an empty vector for payloads over 65535 bytes, which is how callers
  // see oversized messages.
  return CapabilityQueryProtocol::ConstructMessage(payload, frameType);
}

void Fill(proto::ClientCapability& out, const ClientCapability& in) {
  out.set_domain(in.domain);
  out.set_protocol(in.protocol);
  out.set_service(in.service);
  out.set_resource(in.resource);
  out.set_action(in.action);
}

void Fill(proto::ServerCapability& out, const ServerCapability& in) {
  out.set_domain(in.domain);
  out.set_protocol(in.protocol);
  out.set_service(in.service);
  out.set_port(in.port);
  out.set_securitylevel(LevelOnWire(in.securityLevel));
}

void Fill(proto::Service& out, const QueryService& in) {
  out.set_domain(in.domain);
  out.set_protocol(in.protocol);
  out.set_service(in.service);
  out.set_port(in.port);
}

FrameRead ReadFrameBody(const StreamCommunicatorIf& comm, std::vector<uint8_t>& payload, uint8_t& version) {
  // An empty result means the stream ended, failed or timed out before the version byte arrived.
  const std::vector<uint8_t> versionByte = comm.ReadNBytes(1);
  if (versionByte.empty()) return FrameRead::kNoVersion;
  version = versionByte[0];
  if (version != CapabilityQueryProtocol::kProtocolVersion) return FrameRead::kBadVersion;
  // A length of 0 is rejected here, so an empty payload is never parsed.
  const uint16_t length = CapabilityQueryProtocol::ReadMsgLength(comm);
  if (length == 0) return FrameRead::kZeroLength;
  payload = comm.ReadNBytes(length);
  // Exactly `length` bytes are requested, so only a short read is possible; this happens when the
  // peer closes or stalls inside the payload.
  return payload.size() < length ? FrameRead::kShortPayload : FrameRead::kOk;
}

}  // namespace wire
}  // namespace capability_query_if
