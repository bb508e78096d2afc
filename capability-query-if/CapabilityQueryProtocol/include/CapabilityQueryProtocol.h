// Codec of the capability query socket, both halves: the daemon reads queries and builds answers and
// notifications; the query client library builds queries and reads answers and notifications.
//
// Every frame is: type byte (1 query or answer, 2 notification), version byte (1), payload length as two
// bytes big-endian, and one protobuf message of CapabilityQuery.proto as payload (QueryRequest from a
// client, QueryResponse or ServerNotification from the daemon). A payload is at most 65535 bytes; a length
// of 0 is never valid.
//
// Stateless: every operation is static and may run on any number of threads at once; only one thread may
// read frames from a given stream at a time. Failures are returned (an empty frame, kReadInvalid or
// kReadTruncated with a default item) and logged once at error severity, never thrown. All log lines go
// through the logging facade without a component prefix.
#ifndef CAPABILITY_QUERY_IF_CAPABILITY_QUERY_PROTOCOL_H
#define CAPABILITY_QUERY_IF_CAPABILITY_QUERY_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CapabilityQueryTypes.h"
#include "QueryItems.h"
#include "StreamCommunicatorIf.h"

namespace capability_query_if {

class CapabilityQueryProtocol {
 public:
  static constexpr uint8_t kFrameQuery = 1;
  static constexpr uint8_t kFrameNotification = 2;
  static constexpr uint8_t kProtocolVersion = 1;
  static constexpr std::size_t kMaxPayloadSize = 65535;

  // Verifies that the protobuf runtime matches the generated message classes (aborts if it does not).
  CapabilityQueryProtocol();
  virtual ~CapabilityQueryProtocol();

  // --- Frame primitives. A stream is only read with ReadNBytes. ---

  // Appends `length` high byte first.
  static void InsertMsgLength(std::vector<uint8_t>& frame, uint16_t length);
  // The first two bytes as a big-endian number. REQUIRES: bytes.size() >= 2.
  static uint16_t GetMsgLength(const std::vector<uint8_t>& bytes);
  // Reads two bytes; 0 (and an error line) if fewer arrive.
  static uint16_t ReadMsgLength(const brimor_socket::StreamCommunicatorIf& comm);
  // Reads one byte; true only if it arrived and is 1.
  static bool ReadClientMessageType(const brimor_socket::StreamCommunicatorIf& comm);
  // Reads one byte; returns it if it is 1 or 2, else 0.
  static uint8_t ReadServerMessageType(const brimor_socket::StreamCommunicatorIf& comm);
  // Frames `payload`; an empty vector if it is longer than 65535 bytes.
  static std::vector<uint8_t> ConstructMessage(const std::string& payload, uint8_t frameType);

  // --- Daemon side. ---

  // Reads one client frame. kReadOk with the decoded query; kReadInvalid for a wrong type or version
  // byte, a payload that is no QueryRequest, a port above 65535, a level outside {-3,-2,-1,0,1,2,8} or an
  // unlisted query kind; kReadTruncated when the stream ends inside the frame or the length is 0.
  static std::pair<ReadStatus, QueryRequestItem> ReadClientMessage(
      const brimor_socket::StreamCommunicatorIf& comm);
  // Answer to an action, service offering or reload query (return code 1 or 0). Any other `type` gives
  // an empty vector.
  static std::vector<uint8_t> ConstructServerResponseMsg(ResponseType type, bool result, uint32_t requestId);
  static std::vector<uint8_t> ConstructSecurityLevelQueryResponseMsg(SecurityLevel level, uint32_t requestId);
  // The entries are sent only with status kCapabilitiesFound. A list too large for one frame gives an
  // empty vector.
  static std::vector<uint8_t> ConstructClientCapabilitiesQueryResponseMsg(
      ECapabilityQueryStatus status, const std::vector<ClientCapability>& caps, uint32_t requestId);
  static std::vector<uint8_t> ConstructServerCapabilitiesQueryResponseMsg(
      ECapabilityQueryStatus status, const std::vector<ServerCapability>& caps, uint32_t requestId);
  // The notification frame 02 01 00 02 08 01.
  static std::vector<uint8_t> ConstructCacheInvalidatedMsg();

  // --- Client side. ---

  static std::vector<uint8_t> ConstructActionQueryMsg(const QueryAction& action, uint32_t requestId);
  static std::vector<uint8_t> ConstructServiceOfferingQueryMsg(const QueryService& service,
                                                               uint32_t requestId);
  static std::vector<uint8_t> ConstructSecurityLevelQueryMsg(const QueryService& service, uint32_t requestId);
  static std::vector<uint8_t> ConstructClientCapabilitiesQueryMsg(const ClientCapability& filter,
                                                                  uint32_t requestId);
  static std::vector<uint8_t> ConstructServerCapabilitiesQueryMsg(const ServerCapability& filter,
                                                                  uint32_t requestId);
  // The reload frame 01 01 00 02 08 06 (request id always 0).
  static std::vector<uint8_t> ConstructReloadManifestsReqMsg();
  // Reads one daemon frame (answer or notification). kReadOk with the decoded result, whose type is
  // kInvalidResponse when the message carries an unknown kind, event, port or level; kReadInvalid for a
  // wrong type or version byte, a zero length, a short payload or an unparsable message; kReadTruncated
  // when the stream ends before the version byte.
  static std::pair<ReadStatus, QueryResultItem> ReadServerMessage(
      const brimor_socket::StreamCommunicatorIf& comm);
};

}  // namespace capability_query_if

#endif
