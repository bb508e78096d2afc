/*
 * Encodes and decodes the add and delete messages of the dynamic registration socket over a
 * StreamCommunicatorIf. A client calls WriteAddAliasReq or WriteDeleteAliasReq, then the matching
 * Receive...Resp. The daemon calls ReadRequestType for the two header bytes, then
 * ReceiveAddDeleteAliasReq for the body, then a Write...RespMsg. The public wrappers only pick the
 * type byte and delegate to WriteRequest, ReceiveResponse or WriteResponse, and every four-byte
 * number passes through FourBytes or FromFourBytes. Apart from the log prefix the object keeps no
 * state, so only the order of calls on a connection keeps both sides in step.
 */
#include "AliasDynamicCollectionProtocol.h"

#include "DOZLogging.h"
#include "NomentConstants.h"

namespace noment {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

// Built during static initialization from RUN_TIME_DIRECTORY; the test pins the full resulting
// path.
const std::string AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET =
    std::string(RUN_TIME_DIRECTORY) + "/aliasdynamicifsocket";

namespace {

// The domain length travels in one byte, so 255 is the largest domain that fits; WriteRequest
// refuses longer ones instead of truncating the length byte.
constexpr std::size_t MAX_DOMAIN_LENGTH = 255;

// Big-endian split: each shift moves the wanted byte to the bottom and the cast keeps its low
// eight bits, e.g. 0x01020304 gives {1, 2, 3, 4}.
std::vector<unsigned char> FourBytes(unsigned int value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

// Bytes past the fourth are ignored. Fewer than four give 0, which looks the same as an encoded
// zero, so callers that must tell them apart check the size first, as ReadNumberField does.
unsigned int FromFourBytes(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 4) return 0;
  return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
         (static_cast<unsigned int>(bytes[2]) << 8) | static_cast<unsigned int>(bytes[3]);
}

}  // namespace

AliasDynamicCollectionProtocol::AliasDynamicCollectionProtocol()
    : logger_("AliasDynamicCollectionProtocol") {}

// Reads one byte at a time, so a wrong version returns before the type byte is consumed and that
// byte stays in the stream. Log lines here use two formats, one prefixed through logger_ and one
// spelled out in full, and the tests match both exactly.
AliasDynamicCollectionProtocolIf::ERequestType AliasDynamicCollectionProtocol::ReadRequestType(
    std::shared_ptr<StreamCommunicatorIf> communicator) const {
  const std::vector<unsigned char> version = communicator->ReadNBytes(1);
  if (version.empty()) {
    DOZLogging::LogVerbose(logger_.SubLog("ReadRequestType, Empty query received => socket error"));
    return eNoRequest;
  }
  if (version[0] != PROTOCOL_VERSION) {
    DOZLogging::LogError(logger_.SubLog("ReadRequestType, wrong protocol version"));
    return eWrongProtocolVersion;
  }
  const std::vector<unsigned char> type = communicator->ReadNBytes(1);
  if (type.empty()) {
    DOZLogging::LogVerbose(logger_.SubLog("ReadRequestType, Empty query received => socket error"));
    return eNoRequest;
  }
  // Only request types 1 and 3 are accepted; a response type such as 2, or any other byte, falls
  // through to eNoRequest.
  if (type[0] == ADD_REQUEST_TYPE) {
    DOZLogging::LogVerbose("AliasDynamicCollectionProtocol::ReadRequestType, eAddAliasReq request");
    return eAddAliasReq;
  }
  if (type[0] == DELETE_REQUEST_TYPE) {
    DOZLogging::LogVerbose("AliasDynamicCollectionProtocol::ReadRequestType, eDeleteAliasReq request");
    return eDeleteAliasReq;
  }
  DOZLogging::LogWarning("AliasDynamicCollectionProtocol::ReadRequestType, unknown request");
  return eNoRequest;
}

bool AliasDynamicCollectionProtocol::WriteAddAliasReq(std::shared_ptr<StreamCommunicatorIf> communicator,
                                                      unsigned int uid, int pid, unsigned int gid,
                                                      const std::string& domain) const {
  return WriteRequest(communicator, ADD_REQUEST_TYPE, uid, pid, gid, domain);
}

bool AliasDynamicCollectionProtocol::WriteDeleteAliasReq(std::shared_ptr<StreamCommunicatorIf> communicator,
                                                         unsigned int uid, int pid, unsigned int gid,
                                                         std::string domain) const {
  return WriteRequest(communicator, DELETE_REQUEST_TYPE, uid, pid, gid, domain);
}

// Builds the whole message in one buffer so it goes out in a single Write; for domain "abc" that
// is 3 header bytes, 3 domain bytes and 12 number bytes, 18 in all.
bool AliasDynamicCollectionProtocol::WriteRequest(const std::shared_ptr<StreamCommunicatorIf>& communicator,
                                                  unsigned char type, unsigned int uid, int pid,
                                                  unsigned int gid, const std::string& domain) const {
  // Checked before anything is written, so a refused request leaves the stream untouched.
  if (domain.size() > MAX_DOMAIN_LENGTH) return false;
  // Reserved up front: growing a short initializer list trips GCC 12's -O2 array-bounds warning.
  std::vector<unsigned char> message;
  message.reserve(3 + domain.size() + 12);
  message.push_back(PROTOCOL_VERSION);
  message.push_back(type);
  // The size fits in one byte because of the length check above.
  message.push_back(static_cast<unsigned char>(domain.size()));
  message.insert(message.end(), domain.begin(), domain.end());
  // The wire order is PID, UID, GID, whatever order the parameters take.
  for (const auto& field : {PidToVector(pid), UidToVector(uid), GidToVector(gid)}) {
    message.insert(message.end(), field.begin(), field.end());
  }
  // A short write gives false; the bytes already written are not taken back.
  return communicator->Write(message) == static_cast<long>(message.size());
}

AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus
AliasDynamicCollectionProtocol::ReceiveAddAliasResp(
    std::shared_ptr<StreamCommunicatorIf> communicator) const {
  return ReceiveResponse(communicator, ADD_RESPONSE_TYPE);
}

AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus
AliasDynamicCollectionProtocol::ReceiveDeleteAliasResp(
    std::shared_ptr<StreamCommunicatorIf> communicator) const {
  return ReceiveResponse(communicator, DELETE_RESPONSE_TYPE);
}

// Reads the type byte first; a wrong type returns eAliasNoData at once and leaves the status byte
// unread. A missing status, or one of 4 or more, becomes eAliasNoResponse; 0 to 3 are returned as
// received, including 2, which no enumerator names.
AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus AliasDynamicCollectionProtocol::ReceiveResponse(
    const std::shared_ptr<StreamCommunicatorIf>& communicator, unsigned char expectedType) const {
  const std::vector<unsigned char> type = communicator->ReadNBytes(1);
  if (type.empty()) return eAliasNoResponse;
  if (type[0] != expectedType) return eAliasNoData;
  const std::vector<unsigned char> status = communicator->ReadNBytes(1);
  if (status.empty() || status[0] >= eAliasNoData) return eAliasNoResponse;
  return static_cast<EAddDeleteAliasRespStatus>(status[0]);
}

// Each field is read in wire order and stored in its output as soon as it is complete, so on
// failure earlier outputs already hold new values and later ones keep what the caller passed in;
// e.g. body {2, 'a', 'b'} then close sets domain to "ab" and returns eAliasNoData.
AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus
AliasDynamicCollectionProtocol::ReceiveAddDeleteAliasReq(std::shared_ptr<StreamCommunicatorIf> communicator,
                                                         unsigned int& uid, int& pid, unsigned int& gid,
                                                         std::string& domain) const {
  DOZLogging::LogVerbose(logger_.SubLog("ReceiveAddDeleteAliasReq, request received"));
  const std::vector<unsigned char> length = communicator->ReadNBytes(1);
  if (length.empty()) return eAliasNoData;
  // A zero length reads nothing: ReadNBytes is not called with 0, and the domain becomes empty.
  if (length[0] == 0) {
    domain.clear();
  } else {
    const std::vector<unsigned char> bytes = communicator->ReadNBytes(length[0]);
    // Empty means the stream ended before any domain byte; some but not all of them is malformed.
    if (bytes.empty()) return eAliasNoData;
    if (bytes.size() < length[0]) {
      DOZLogging::LogError(logger_.SubLog("ReceiveAddDeleteAliasReq, no domain size => error in message"));
      return eAliasMalformed;
    }
    domain.assign(bytes.begin(), bytes.end());
  }
  // One scratch value serves all three fields; each is copied out before the next read overwrites
  // it.
  unsigned int value = 0;
  EAddDeleteAliasRespStatus result =
      ReadNumberField(communicator, "ReceiveAddDeleteAliasReq, no PID => error in message", value);
  if (result != eAliasDone) return result;
  // Converted back to int, so four 0xFF bytes give -1.
  pid = static_cast<int>(value);
  result = ReadNumberField(communicator, "ReceiveAddDeleteAliasReq, no UID => error in message", value);
  if (result != eAliasDone) return result;
  uid = value;
  result = ReadNumberField(communicator, "ReceiveAddDeleteAliasReq, no GID => error in message", value);
  if (result != eAliasDone) return result;
  gid = value;
  return eAliasDone;
}

// Tells the end of the stream (empty read) apart from a cut-off field, so callers can tell a
// closed peer from a broken message.
AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus AliasDynamicCollectionProtocol::ReadNumberField(
    const std::shared_ptr<StreamCommunicatorIf>& communicator, const char* missing,
    unsigned int& value) const {
  const std::vector<unsigned char> bytes = communicator->ReadNBytes(4);
  if (bytes.empty()) return eAliasNoData;
  if (bytes.size() < 4) {
    DOZLogging::LogError(logger_.SubLog(missing));
    return eAliasMalformed;
  }
  value = FromFourBytes(bytes);
  return eAliasDone;
}

bool AliasDynamicCollectionProtocol::WriteAddAliasRespMsg(std::shared_ptr<StreamCommunicatorIf> communicator,
                                                          EAddDeleteAliasRespStatus status) const {
  return WriteResponse(communicator, ADD_RESPONSE_TYPE, status);
}

bool AliasDynamicCollectionProtocol::WriteDeleteAliasRespMsg(
    std::shared_ptr<StreamCommunicatorIf> communicator, EAddDeleteAliasRespStatus status) const {
  return WriteResponse(communicator, DELETE_RESPONSE_TYPE, status);
}

// Two bytes, type then status, sent in one Write, with the status as its numeric value. Anything
// short of a full two-byte write, as after the peer closes, gives false.
bool AliasDynamicCollectionProtocol::WriteResponse(const std::shared_ptr<StreamCommunicatorIf>& communicator,
                                                   unsigned char type,
                                                   EAddDeleteAliasRespStatus status) const {
  const std::vector<unsigned char> message = {type, static_cast<unsigned char>(status)};
  DOZLogging::LogVerbose(logger_.SubEntry()
                         << "WriteAddDeleteResp, MSG_TYPE: " << message[0] << " status: " << message[1]);
  return communicator->Write(message) == 2;
}

// The int is converted to unsigned modulo 2^32, so -1 becomes 0xFFFFFFFF and encodes as four 0xFF
// bytes.
std::vector<unsigned char> AliasDynamicCollectionProtocol::PidToVector(int pid) {
  return FourBytes(static_cast<unsigned int>(pid));
}

std::vector<unsigned char> AliasDynamicCollectionProtocol::UidToVector(unsigned int uid) {
  return FourBytes(uid);
}

std::vector<unsigned char> AliasDynamicCollectionProtocol::GidToVector(unsigned int gid) {
  return FourBytes(gid);
}

// Reverses PidToVector: 0xFFFFFFFF is cast back to -1.
int AliasDynamicCollectionProtocol::BinaryVectorToPid(const std::vector<unsigned char>& bytes) {
  return static_cast<int>(FromFourBytes(bytes));
}

unsigned int AliasDynamicCollectionProtocol::BinaryVectorToUid(const std::vector<unsigned char>& bytes) {
  return FromFourBytes(bytes);
}

unsigned int AliasDynamicCollectionProtocol::BinaryVectorToGid(const std::vector<unsigned char>& bytes) {
  return FromFourBytes(bytes);
}

}  // namespace noment
