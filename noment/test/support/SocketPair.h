// A connected UNIX-domain stream pair for codec tests: one end as the real communicator under test, the
// other as a raw descriptor from which the test writes and reads exact bytes.
#ifndef NOMENT_TEST_SOCKET_PAIR_H
#define NOMENT_TEST_SOCKET_PAIR_H

#include <memory>
#include <string>
#include <vector>

#include "StreamCommunicator.h"

namespace noment_test {

using Bytes = std::vector<unsigned char>;

class SocketPair {
 public:
  // `readTimeoutMs` bounds each wait of the communicator so that a faulty reader fails instead of hanging.
  explicit SocketPair(int readTimeoutMs = 20000);
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  std::shared_ptr<brimor_socket::StreamCommunicator> Communicator() const { return communicator_; }
  // Writes `bytes` from the raw end; with `close` the raw end is closed afterwards (the peer hangs up).
  void Send(const Bytes& bytes, bool close = false);
  void CloseRaw();
  // Everything that arrives at the raw end until the communicator side is closed or `count` bytes came.
  Bytes Receive(std::size_t count);
  // Bytes waiting at the raw end right now, without waiting.
  Bytes Pending();

 private:
  std::shared_ptr<brimor_socket::StreamCommunicator> communicator_;
  int raw_ = -1;
};

Bytes ToBytes(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace noment_test

#endif
