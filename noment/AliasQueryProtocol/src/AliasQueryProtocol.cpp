/*
 * Encodes and decodes the alias query messages field by field over a StreamCommunicatorIf. The
 * readers call ReadNBytes once per field and stop at the first short field, so a truncated message
 * gives a failure result without reading past it. The writers build the whole message in one
 * vector and send it with a single Write. The only shared state is the process-wide atomic request
 * counter behind GetRequestId. Multi-byte integers are big-endian, and the PID's bits travel as an
 * unsigned 32-bit pattern.
 */
#include "AliasQueryProtocol.h"

#include "DOZLogging.h"
#include "NomentConstants.h"

namespace noment {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

// Built during static initialisation from the run-time directory constant.
const std::string AliasQueryProtocolIf::ALIAS_QUERY_SOCKET =
    std::string(RUN_TIME_DIRECTORY) + "/aliasquerysocket";

// Starts at 0 so that the first GetRequestId returns 1.
std::atomic<unsigned short> AliasQueryProtocol::mReqId{0};

namespace {

// Left in requestId when a request ends before its ID field, so the caller can tell that no ID was
// read.
constexpr unsigned short UNKNOWN_REQUEST_ID = 65535;
// A domain length is sent in one byte, so 255 is the longest length that can be encoded.
constexpr std::size_t MAX_DOMAIN_LENGTH = 255;

// Reads exactly `count` bytes into `bytes`; false when fewer arrived.
bool ReadField(const std::shared_ptr<StreamCommunicatorIf>& communicator, std::size_t count,
               std::vector<unsigned char>& bytes) {
  // ReadNBytes may return fewer bytes when the connection ends, and the size check turns that into
  // false.
  bytes = communicator->ReadNBytes(count);
  return bytes.size() == count;
}

void AppendAll(std::vector<unsigned char>& message, const std::vector<unsigned char>& bytes) {
  message.insert(message.end(), bytes.begin(), bytes.end());
}

// Most significant byte first: 0x0A0B0C0D gives {0x0A, 0x0B, 0x0C, 0x0D}.
std::vector<unsigned char> FourBytes(unsigned int value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

unsigned int FromFourBytes(const std::vector<unsigned char>& bytes) {
  if (bytes.size() != 4) return 0;
  return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
         (static_cast<unsigned int>(bytes[2]) << 8) | static_cast<unsigned int>(bytes[3]);
}

bool WriteAll(const std::shared_ptr<StreamCommunicatorIf>& communicator,
              const std::vector<unsigned char>& message) {
  // A short write and a negative error return both differ from the size, so either gives false.
  return communicator->Write(message) == static_cast<long>(message.size());
}

}  // namespace

bool AliasQueryProtocol::WriteQueryReq(std::shared_ptr<StreamCommunicatorIf> communicator,
                                       unsigned short requestId, unsigned int uid, int pid,
                                       unsigned int gid) {
  // Version, type, then the request ID as high byte and low byte: ID 0x1234 becomes 0x12, 0x34.
  std::vector<unsigned char> message = {PROTOCOL_VERSION, QUERY_MESSAGE_TYPE,
                                        GetFirstByteFromUint16(requestId),
                                        GetSecondByteFromUint16(requestId)};
  AppendAll(message, PidToVector(pid));
  AppendAll(message, UidToVector(uid));
  AppendAll(message, GidToVector(gid));
  return WriteAll(communicator, message);
}

AliasQueryProtocolIf::EReceiveResponseRet AliasQueryProtocol::ReceiveResponse(
    std::shared_ptr<StreamCommunicatorIf> communicator, unsigned short requestId,
    std::vector<std::string>& domains) {
  std::vector<unsigned char> field;
  // The version must match here, unlike on the daemon side, where a mismatch is only logged.
  if (!ReadField(communicator, 1, field) || field[0] != PROTOCOL_VERSION) return eResponseFailed;
  if (!ReadField(communicator, 1, field)) return eResponseFailed;
  const unsigned char status = field[0];
  // Statuses 1 and 2 are reported before any request ID is read, because status 2 is sent without
  // one. The caller's domains keep their old contents.
  if (status == STATUS_SEVERAL_DOMAINS || status == STATUS_ERROR) return eResponseDaemonError;
  // Status 4 carries no request ID, and no other status is ever sent: waiting for more would hang.
  if (status != STATUS_DOMAINS && status != STATUS_NO_DOMAIN) return eResponseFailed;
  // The request ID is compared before domains is touched, so any failure up to here leaves the
  // caller's vector unchanged.
  if (!ReadField(communicator, 2, field)) return eResponseFailed;
  const unsigned short answeredId = static_cast<unsigned short>((field[0] << 8) | field[1]);
  if (answeredId != requestId) return eResponseFailed;
  // From here on, a failure leaves domains empty.
  domains.clear();
  if (status == STATUS_NO_DOMAIN) return eResponseOk;
  if (!ReadField(communicator, 1, field)) return eResponseFailed;
  const unsigned char count = field[0];
  if (count == 0) return eResponseOk;
  // Only one domain per answer is accepted, so a count of 2 fails even when both domains arrive
  // complete.
  if (count != 1) return eResponseFailed;
  if (!ReadField(communicator, 1, field)) return eResponseFailed;
  const std::size_t length = field[0];
  // A zero length reads nothing further and yields one empty domain, which is what the writer
  // sends for an empty string.
  if (length > 0 && !ReadField(communicator, length, field)) return eResponseFailed;
  domains.emplace_back(length > 0 ? std::string(field.begin(), field.end()) : std::string());
  return eResponseOk;
}

AliasQueryProtocolIf::EReceiveQueryReqRet AliasQueryProtocol::ReceiveQueryReq(
    std::shared_ptr<StreamCommunicatorIf> communicator, int& pid, unsigned int& uid, unsigned int& gid,
    unsigned short& requestId) {
  // Set before any read, so every early return before the ID field leaves 65535.
  requestId = UNKNOWN_REQUEST_ID;
  std::vector<unsigned char> field;
  if (!ReadField(communicator, 1, field)) return eQueryReqIncomplete;
  // The version is kept and checked only after the request ID, so a mismatch is logged while the
  // request is still read and served.
  const unsigned char version = field[0];
  if (!ReadField(communicator, 1, field)) return eQueryReqIncomplete;
  // A wrong type returns before the request ID is read, so the rest of the message stays unread on
  // the connection and requestId stays 65535.
  if (field[0] != QUERY_MESSAGE_TYPE) return eQueryReqWrongType;
  if (!ReadField(communicator, 2, field)) return eQueryReqIncomplete;
  requestId = static_cast<unsigned short>((field[0] << 8) | field[1]);
  if (version != PROTOCOL_VERSION) {
    DOZLogging::LogWarning(
        DOZLogEntry("AliasQuery Supported Protocol Version mismatch ignored. Server version: ")
        << PROTOCOL_VERSION << ". Client version: " << version);
  }
  if (!ReadField(communicator, 4, field)) return eQueryReqIncomplete;
  // Each field is stored as soon as it arrives, so on an incomplete request the outputs already
  // read keep their new values.
  pid = BinaryVectorToPid(field);
  if (!ReadField(communicator, 4, field)) return eQueryReqIncomplete;
  uid = BinaryVectorToUid(field);
  if (!ReadField(communicator, 4, field)) return eQueryReqIncomplete;
  gid = BinaryVectorToGid(field);
  return eQueryReqOk;
}

bool AliasQueryProtocol::WriteQueryRespMsg(std::shared_ptr<StreamCommunicatorIf> communicator,
                                           EReceiveQueryReqRet status, unsigned short requestId,
                                           std::vector<std::string>& domains) {
  std::vector<unsigned char> message = {PROTOCOL_VERSION};
  switch (status) {
    // The enumerator's own value becomes the status byte: incomplete is written as 1 and error as
    // 2, with no request ID.
    case eQueryReqIncomplete:
    case eQueryReqError:
      message.push_back(static_cast<unsigned char>(status));
      return WriteAll(communicator, message);
    case eQueryReqWrongType:
      message.push_back(STATUS_UNSUPPORTED_TYPE);
      return WriteAll(communicator, message);
    case eQueryReqOk:
      break;
    // Any other value, such as one cast from a byte, is answered with the error status.
    default:
      message.push_back(STATUS_ERROR);
      return WriteAll(communicator, message);
  }
  unsigned char answer = STATUS_DOMAINS;
  // Example: {"a", "b"} gives status 1 with only the request ID, and a single 256-character domain
  // gives status 3 because its length does not fit the length byte.
  if (domains.empty()) {
    answer = STATUS_NO_DOMAIN;
  } else if (domains.size() > 1) {
    answer = STATUS_SEVERAL_DOMAINS;
  } else if (domains.front().size() > MAX_DOMAIN_LENGTH) {
    answer = STATUS_NO_DOMAIN;
  }
  message.push_back(answer);
  message.push_back(GetFirstByteFromUint16(requestId));
  message.push_back(GetSecondByteFromUint16(requestId));
  // Only status 0 carries the count and the domains, and at this point domains holds exactly one
  // entry of at most 255 bytes.
  if (answer == STATUS_DOMAINS) {
    message.push_back(static_cast<unsigned char>(domains.size()));
    for (const std::string& domain : domains) {
      message.push_back(static_cast<unsigned char>(domain.size()));
      message.insert(message.end(), domain.begin(), domain.end());
    }
  }
  return WriteAll(communicator, message);
}

unsigned short AliasQueryProtocol::GetRequestId() {
  // fetch_add returns the old value, and adding 1 then narrowing gives 1 on the first call. When
  // the old value is 65535 the result narrows to 0, and the atomic itself also wraps to 0.
  return static_cast<unsigned short>(mReqId.fetch_add(1) + 1);
}

unsigned char AliasQueryProtocol::GetFirstByteFromUint16(unsigned short value) {
  return static_cast<unsigned char>(value >> 8);
}

unsigned char AliasQueryProtocol::GetSecondByteFromUint16(unsigned short value) {
  return static_cast<unsigned char>(value & 0xFF);
}

std::vector<unsigned char> AliasQueryProtocol::PidToVector(int pid) {
  // The cast keeps the bit pattern, so -1 is sent as four 0xFF bytes.
  return FourBytes(static_cast<unsigned int>(pid));
}

std::vector<unsigned char> AliasQueryProtocol::UidToVector(unsigned int uid) { return FourBytes(uid); }

std::vector<unsigned char> AliasQueryProtocol::GidToVector(unsigned int gid) { return FourBytes(gid); }

int AliasQueryProtocol::BinaryVectorToPid(const std::vector<unsigned char>& bytes) {
  // The reverse cast turns {0xFF, 0xFF, 0xFF, 0xFF} back into -1 and {0x80, 0, 0, 0} into INT_MIN.
  return static_cast<int>(FromFourBytes(bytes));
}

unsigned int AliasQueryProtocol::BinaryVectorToUid(const std::vector<unsigned char>& bytes) {
  return FromFourBytes(bytes);
}

unsigned int AliasQueryProtocol::BinaryVectorToGid(const std::vector<unsigned char>& bytes) {
  return FromFourBytes(bytes);
}

}  // namespace noment
