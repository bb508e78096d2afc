// The framing of the provisioning TCP messages (a four-byte big-endian length before each payload) and the
// index of a network interface. Stateless; every operation may run on any thread.
#ifndef PLENAR_PROVISIONING_SOCKET_HELPER_H
#define PLENAR_PROVISIONING_SOCKET_HELPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StreamCommunicatorIf.h"

namespace plenar {

class SocketHelper {
 public:
  SocketHelper() = delete;

  // The system's index of interface `name`; 0 when there is no such interface (now).
  static int GetNetworkInterfaceIndex(const std::string& name);
  // Appends `length` as four bytes, most significant first.
  static void InsertMsgLength(std::vector<uint8_t>& frame, uint32_t length);
  // The first four bytes of `bytes` as a big-endian number. REQUIRES: bytes.size() >= 4.
  static uint32_t GetMsgLength(const std::vector<uint8_t>& bytes);
  // Reads exactly four bytes and returns them as a big-endian length. When fewer arrive logs the error
  // "Processing message aborted, could not read length" and returns 0, so 0 always means "no length".
  static uint32_t ReadMsgLength(std::shared_ptr<brimor_socket::StreamCommunicatorIf> comm);
};

}  // namespace plenar

#endif
