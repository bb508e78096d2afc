/*
 * Frames provisioning messages with a four-byte big-endian length and looks up interface indexes.
 * InsertMsgLength and GetMsgLength are exact inverses, and ReadMsgLength joins them to a stream:
 * it reads exactly four bytes and turns any short read into 0 after logging.
 */
#include "SocketHelper.h"

#include <net/if.h>

#include "DOZLogging.h"

namespace plenar {

using doz_logging::DOZLogging;

namespace {

constexpr std::size_t kLengthSize = 4;

const doz_logging::DOZSubLogger& Logger() {
  // Built on the first call only; C++ guarantees one initialisation even when several threads call
  // at once.
  static const doz_logging::DOZSubLogger logger("SocketHelper");
  return logger;
}

}  // namespace

int SocketHelper::GetNetworkInterfaceIndex(const std::string& name) {
  return static_cast<int>(if_nametoindex(name.c_str()));
}

void SocketHelper::InsertMsgLength(std::vector<uint8_t>& frame, uint32_t length) {
  frame.push_back(static_cast<uint8_t>(length >> 24));
  frame.push_back(static_cast<uint8_t>(length >> 16));
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length));
}

uint32_t SocketHelper::GetMsgLength(const std::vector<uint8_t>& bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint32_t SocketHelper::ReadMsgLength(std::shared_ptr<brimor_socket::StreamCommunicatorIf> comm) {
  // A null communicator yields an empty vector, so it takes the same error path as a stream that
  // closed early.
  const std::vector<uint8_t> bytes = comm != nullptr ? comm->ReadNBytes(kLengthSize) : std::vector<uint8_t>();
  if (bytes.size() < kLengthSize) {
    DOZLogging::LogError(Logger().SubEntry() << "Processing message aborted, could not read length");
    return 0;
  }
  return GetMsgLength(bytes);
}

}  // namespace plenar
