// A connecting endpoint: each call opens one new connection.
#ifndef BRIMOR_SOCKET_STREAM_CLIENT_CONNECTOR_IF_H
#define BRIMOR_SOCKET_STREAM_CLIENT_CONNECTOR_IF_H

#include <memory>

#include "StreamCommunicatorIf.h"

namespace brimor_socket {

class StreamClientConnectorIf {
 public:
  virtual ~StreamClientConnectorIf() = default;

  // Connects and returns the communicator of the new connection; an empty pointer on failure.
  virtual std::shared_ptr<StreamCommunicatorIf> EstablishConnection() = 0;
};

}  // namespace brimor_socket

#endif
