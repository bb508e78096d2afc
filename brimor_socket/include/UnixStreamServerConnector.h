// Listening UNIX-domain stream socket. Each accepted connection becomes a StreamCommunicator that reads
// ahead (see StreamCommunicator.h): the daemon reads it through the communicator only.
//
// Paths: the constructor takes the system's absolute path (for example the daemon's run-time directory
// followed by the socket name) and resolves it itself with brimor_root::ResolvePath, so callers never
// apply BRIMOR_ROOT to it. The resolved path is cut to 107 characters. The connector neither creates the
// directory nor sets owner or mode bits on the socket file, and it leaves the file behind when destroyed;
// a file found at the path on construction is removed first.
#ifndef BRIMOR_SOCKET_UNIX_STREAM_SERVER_CONNECTOR_H
#define BRIMOR_SOCKET_UNIX_STREAM_SERVER_CONNECTOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "DOZSubLogger.h"
#include "StreamServerConnectorIf.h"

namespace brimor_socket {

class UnixStreamServerConnector : public StreamServerConnectorIf {
 public:
  // Creates, binds and listens (backlog 5); failures are logged, never thrown, and make every later
  // EstablishConnection return empty. `readTimeoutMs` is handed to each communicator (-1: no limit);
  // `name` starts the log prefixes ("<name>Connector: ", "<name>Communicator: "). With
  // `sleepAfterFailedAccept` a failed accept pauses one second before returning.
  UnixStreamServerConnector(const std::string& path, int readTimeoutMs, std::string name,
                            bool sleepAfterFailedAccept);
  // Closes the listening socket without shutting it down.
  ~UnixStreamServerConnector() override;
  UnixStreamServerConnector(const UnixStreamServerConnector&) = delete;
  UnixStreamServerConnector& operator=(const UnixStreamServerConnector&) = delete;

  // One thread at a time. Returns empty without an error message when CloseConnection ended the wait.
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override;
  // Any thread; releases a blocked EstablishConnection.
  void CloseConnection() override;

 private:
  const int readTimeoutMs_;
  doz_logging::DOZSubLogger logger_;
  const std::string name_;
  uint32_t acceptFailures_;  // consecutive; touched only by the accepting thread
  // -1 once closed; cleared by CloseConnection on another thread.
  std::atomic<int> listenHandle_;
  const bool sleepAfterFailedAccept_;
  // Shared while accepting, exclusive while closing: accept never runs on a reused descriptor number.
  std::shared_mutex handleMutex_;
};

}  // namespace brimor_socket

#endif
