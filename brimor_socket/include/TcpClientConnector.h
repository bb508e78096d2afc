// Connecting end of a TCP stream, to an IPv6 or IPv4 server. Each call opens one new connection.
#ifndef BRIMOR_SOCKET_TCP_CLIENT_CONNECTOR_H
#define BRIMOR_SOCKET_TCP_CLIENT_CONNECTOR_H

#include <memory>
#include <netinet/in.h>
#include <string>

#include "DOZSubLogger.h"
#include "StreamClientConnectorIf.h"

namespace brimor_socket {

class TcpClientConnector : public StreamClientConnectorIf {
 public:
  // An address written with a ":" is IPv6 and is scoped to `interfaceName` (its index; needed for
  // link-local addresses), any other is IPv4. Unparsable text is logged and makes every connection
  // attempt fail. `readTimeoutMs` is handed to each communicator (-1: no limit) and, when positive, also
  // bounds each connection attempt. `name` starts the log prefixes ("<name>Connector: ",
  // "<name>Communicator: "). `connectTimeoutMs`, when positive, bounds each connection attempt instead
  // (a server whose listen queue was full is retried by the kernel after a second, so an attempt that
  // should survive that waits longer than a read). Connects nothing yet.
  TcpClientConnector(std::string address, unsigned int port, int readTimeoutMs, std::string interfaceName,
                     std::string name, int connectTimeoutMs = 0);
  TcpClientConnector(const TcpClientConnector&) = delete;
  TcpClientConnector& operator=(const TcpClientConnector&) = delete;

  // One connection attempt; the communicator, or empty (and the error logged) when it failed. The
  // communicator does not read ahead: callers may wait on its handle with poll(). Thread-safe.
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override;

 private:
  // 0 when connected; otherwise the failing call's result with `error` set to its errno.
  int Connect(int handle, int& error) const;

  const std::string name_;
  doz_logging::DOZSubLogger logger_;
  sockaddr_storage address_;
  socklen_t addressLength_;
  int family_;
  const int readTimeoutMs_;
  const int connectTimeoutMs_;  // positive: bounds each attempt
};

}  // namespace brimor_socket

#endif
