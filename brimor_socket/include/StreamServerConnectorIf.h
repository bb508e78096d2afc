// A listening endpoint that hands out one communicator per accepted connection.
#ifndef BRIMOR_SOCKET_STREAM_SERVER_CONNECTOR_IF_H
#define BRIMOR_SOCKET_STREAM_SERVER_CONNECTOR_IF_H

#include <memory>

#include "StreamCommunicatorIf.h"

namespace brimor_socket {

class StreamServerConnectorIf {
 public:
  virtual ~StreamServerConnectorIf() = default;

  // Blocks until a connection arrives and returns its communicator; an empty pointer when none could be
  // accepted (also after CloseConnection). Callers loop on their own thread and test their stop flag after
  // every return.
  virtual std::shared_ptr<StreamCommunicatorIf> EstablishConnection() = 0;
  // Closes the listening socket; called from another thread it releases a blocked EstablishConnection.
  virtual void CloseConnection() = 0;
};

}  // namespace brimor_socket

#endif
