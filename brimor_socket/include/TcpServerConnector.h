// Listening TCP socket over IPv6. Each accepted connection becomes a StreamCommunicator that reads ahead
// (see StreamCommunicator.h): the daemon reads it through the communicator only.
#ifndef BRIMOR_SOCKET_TCP_SERVER_CONNECTOR_H
#define BRIMOR_SOCKET_TCP_SERVER_CONNECTOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <shared_mutex>
#include <string>

#include "DOZSubLogger.h"
#include "StreamServerConnectorIf.h"

namespace brimor_socket {

class TcpServerConnector : public StreamServerConnectorIf {
 public:
  // Listens on `address` (IPv6 text; a link-local address is scoped to `interfaceName`) at `port`, with a
  // send time-out of one second on every accepted stream, whose read time-out is `readTimeoutMs` (-1: no
  // limit). The address may still be tentative or be added to the interface later. An empty or
  // unparsable address creates no socket. Failures are logged, never thrown; a connector without a
  // listening socket returns empty from every EstablishConnection. `name` starts the log prefixes
  // ("<name>Connector: ", "<name>Communicator: "). With `pauseAfterFailedAccept` a failed accept pauses
  // one second before returning.
  TcpServerConnector(std::string address, std::string interfaceName, unsigned int port, std::string name,
                     bool pauseAfterFailedAccept, int readTimeoutMs = -1);
  // Listens on every address at `port` (0: any free port) with the pause switched on and no send
  // time-out; accepted streams get `readTimeoutMs` (-1: no limit). When `boundPort` is not null it
  // receives the port actually bound, or -1 when listening failed.
  TcpServerConnector(unsigned int port, int readTimeoutMs, int* boundPort, std::string name);
  // Closes the listening socket.
  ~TcpServerConnector() override;
  TcpServerConnector(const TcpServerConnector&) = delete;
  TcpServerConnector& operator=(const TcpServerConnector&) = delete;

  // Blocks until a connection arrives. Empty at once when there is no listening socket; empty without an
  // error message when CloseConnection ended the wait. One thread at a time.
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override;
  // Shuts the listening socket down and closes it. Any thread; releases a blocked EstablishConnection.
  void CloseConnection() override;

 private:
  // Creates, binds and listens; `sendTimeoutSeconds` < 0 sets no send time-out.
  void CreateServerSocket(const sockaddr_in6& address, int sendTimeoutSeconds, int* boundPort);

  // -1 when none or once closed; cleared by CloseConnection on another thread.
  std::atomic<int> listenHandle_;
  const int readTimeoutMs_;
  const std::string name_;
  doz_logging::DOZSubLogger logger_;
  uint32_t acceptFailures_;  // consecutive; touched only by the accepting thread
  const bool pauseAfterFailedAccept_;
  // Shared while accepting, exclusive while closing: accept never runs on a reused descriptor number.
  std::shared_mutex handleMutex_;
};

}  // namespace brimor_socket

#endif
