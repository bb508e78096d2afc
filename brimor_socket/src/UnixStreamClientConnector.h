// Connecting end of a UNIX-domain stream socket, for the tools and the query client library.
//
// Paths: the constructor takes the system's absolute path of the server socket and resolves it itself
// with brimor_root::ResolvePath, exactly as UnixStreamServerConnector does, so that both ends meet under
// the same BRIMOR_ROOT. The resolved path is cut to 107 characters.
#ifndef BRIMOR_SOCKET_UNIX_STREAM_CLIENT_CONNECTOR_H
#define BRIMOR_SOCKET_UNIX_STREAM_CLIENT_CONNECTOR_H

#include <memory>
#include <string>

#include "DOZSubLogger.h"
#include "StreamClientConnectorIf.h"

namespace brimor_socket {

class UnixStreamClientConnector : public StreamClientConnectorIf {
 public:
  // `timeout` is handed to each communicator as its read time-out in milliseconds (-1: no limit); `name`
  // starts the log prefixes ("<name>Connector: ", "<name>Communicator: "). Connects nothing yet.
  UnixStreamClientConnector(std::string socketPath, int timeout, std::string name);
  UnixStreamClientConnector(const UnixStreamClientConnector&) = delete;
  UnixStreamClientConnector& operator=(const UnixStreamClientConnector&) = delete;

  // Opens a new connection on every call; an empty pointer (and one error line) when the server cannot be
  // reached. The communicator does not read ahead: callers may wait on its handle with poll().
  // Thread-safe.
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override;

 private:
  const std::string path_;  // resolved
  const int timeout_;
  const std::string name_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace brimor_socket

#endif
