// Connecting end of a UNIX-domain stream socket, for the tools and the query client library.
//
// Paths: the constructor takes the system's absolute path of the server socket and resolves it itself
// with brimor_root::ResolvePath, exactly as UnixStreamServerConnector does, so that both ends meet under
// the same BRIMOR_ROOT. The resolved path is cut to 107 characters.
//
// Connecting is bounded: a server that is alive but does not accept (stopped, stuck) fills its backlog, and
// a blocking connect() would then wait in the kernel until the server accepts, which may be never. The
// connector connects without blocking and, while the backlog is full, tries again until its bound.
#ifndef BRIMOR_SOCKET_UNIX_STREAM_CLIENT_CONNECTOR_H
#define BRIMOR_SOCKET_UNIX_STREAM_CLIENT_CONNECTOR_H

#include <memory>
#include <string>

#include "DOZSubLogger.h"
#include "StreamClientConnectorIf.h"

namespace brimor_socket {

class UnixStreamClientConnector : public StreamClientConnectorIf {
 public:
  // The connect bound taken when the read time-out sets none (it has no limit).
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  // As connectTimeoutMs: the read time-out (kDefaultConnectTimeoutMs when reads have no limit).
  static constexpr int kConnectTimeoutOfReads = -1;

  // `timeout` is handed to each communicator as its read time-out in milliseconds (-1: no limit); `name`
  // starts the log prefixes ("<name>Connector: ", "<name>Communicator: "). `connectTimeoutMs` is the
  // longest wait for room in the server's backlog: 0 does not wait, kConnectTimeoutOfReads takes the read
  // time-out. Connects nothing yet.
  UnixStreamClientConnector(std::string socketPath, int timeout, std::string name,
                            int connectTimeoutMs = kConnectTimeoutOfReads);
  UnixStreamClientConnector(const UnixStreamClientConnector&) = delete;
  UnixStreamClientConnector& operator=(const UnixStreamClientConnector&) = delete;

  // Opens a new connection on every call; an empty pointer (and one error line) when the server cannot be
  // reached or has no room within the connect bound. The communicator does not read ahead: callers may
  // wait on its handle with poll(). Thread-safe.
  std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override;

 private:
  // connect() on the blocking socket `handle` without ever blocking; 0, or -1 with `error` set (EAGAIN
  // when the backlog stayed full for the whole bound).
  int Connect(int handle, int& error) const;

  const std::string path_;  // resolved
  const int timeout_;
  const int connectTimeoutMs_;
  const std::string name_;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace brimor_socket

#endif
