// Internal helpers of the capability query codec: level encoding, message-to-frame, copying value types
// into protobuf messages, and reading the rest of a frame after its type byte. Not for other components.
#ifndef CAPABILITY_QUERY_IF_CAPABILITY_QUERY_WIRE_H
#define CAPABILITY_QUERY_IF_CAPABILITY_QUERY_WIRE_H

#include <cstdint>
#include <vector>

#include "CapabilityQuery.pb.h"
#include "CapabilityQueryTypes.h"
#include "StreamCommunicatorIf.h"

namespace capability_query_if {
namespace wire {

constexpr uint32_t kMaxPort = 65535;

// True for the levels accepted from the wire: -3, -2, -1, 0, 1, 2, 8.
bool IsAcceptedLevel(int32_t level);
// Levels travel sign-extended to 32 bits; on reading they are checked as signed numbers, then narrowed.
uint32_t LevelOnWire(SecurityLevel level);
SecurityLevel LevelFromWire(int32_t level);

// Serializes `message` and frames it; a serialization failure logs `failure` and frames what was produced.
std::vector<uint8_t> Frame(const google::protobuf::Message& message, uint8_t frameType, const char* failure);

void Fill(capability_query_proto::ClientCapability& out, const ClientCapability& in);
void Fill(capability_query_proto::ServerCapability& out, const ServerCapability& in);
void Fill(capability_query_proto::Service& out, const QueryService& in);

enum class FrameRead { kOk, kNoVersion, kBadVersion, kZeroLength, kShortPayload };
// Reads the version byte, the length and the payload of a frame whose type byte was consumed. `version`
// holds the version byte once one arrived.
FrameRead ReadFrameBody(const brimor_socket::StreamCommunicatorIf& comm, std::vector<uint8_t>& payload,
                        uint8_t& version);

}  // namespace wire
}  // namespace capability_query_if

#endif
