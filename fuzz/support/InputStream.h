// A connection whose peer has sent the fuzz input and nothing more: the product's StreamCommunicator over
// one end of a UNIX socket pair, the input written into the other end, whose sending side is then shut.
// Readers see exactly the input and then the end of the stream, so no read ever waits. What the
// communicator writes stays in the peer's receive queue until Written() takes it.
#ifndef FUZZ_SUPPORT_INPUT_STREAM_H
#define FUZZ_SUPPORT_INPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "StreamCommunicator.h"

namespace fuzz_support {

class InputStream {
 public:
  // Larger inputs are refused: a socket pair takes this much at once on any Linux default.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // `readAheadBytes` as the reading side uses it: StreamCommunicator::kServerReadAheadBytes for a daemon,
  // 0 for a client library.
  InputStream(const uint8_t* data, std::size_t size, std::size_t readAheadBytes);
  InputStream(const std::vector<uint8_t>& bytes, std::size_t readAheadBytes);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // False when the input is over kMaxBytes or the socket pair could not be made; then nothing else works.
  bool IsReady() const { return communicator_ != nullptr; }
  const std::shared_ptr<brimor_socket::StreamCommunicator>& Communicator() const { return communicator_; }
  // Every byte the communicator has written so far and not yet taken.
  std::vector<uint8_t> Written();

 private:
  std::shared_ptr<brimor_socket::StreamCommunicator> communicator_;
  int peer_ = -1;
};

}  // namespace fuzz_support

#endif
