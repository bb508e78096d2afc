// A daemon's administration socket: a UNIX-domain stream socket of mode 0600 in its run-time directory, on
// which an operator's tool sends requests, one JSON object per line, and reads one JSON object per line
// back. The query protocols never carry these.
//
// Only a peer whose kernel-reported user (SO_PEERCRED) is root or the daemon's own is served; any other
// gets {"ok":false,"error":"permission denied"} and is disconnected. A request is an object of strings
// with at least "request", and optionally "format" ("text", the default, or "json"); anything else is
// answered with an error and changes nothing. A request longer than kMaxRequestBytes, no byte for the idle
// time-out (kIdleTimeoutMs unless given), or an answer the client does not take within kWriteTimeoutMs
// closes the connection.
//
// Threads: Start runs an accept thread ("adminServer") on the shared server shell; each connection is
// served on a worker of its own ("adminConn<n>"), so an idle or slow client never keeps an operator
// waiting. Connections are bounded by kLimits. The handler runs for one request at a time (it may take
// locks the daemon's other threads hold briefly); reading requests and writing answers do not wait for it.
// Stop comes after Start has returned, from one thread at a time, never a worker's; it closes the socket
// and every connection, removes the socket file and joins the threads.
#ifndef ADMIN_SOCKET_ADMIN_SERVER_H
#define ADMIN_SOCKET_ADMIN_SERVER_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ConnectionLimiter.h"
#include "ConnectionServer.h"
#include "DOZSubLogger.h"
#include "StreamCommunicatorIf.h"
#include "ThreadHandler.h"

namespace admin_socket {

class AdminServer {
 public:
  static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
  static constexpr int kIdleTimeoutMs = 10000;
  static constexpr int kWriteTimeoutMs = 5000;
  // A few operators at once; the reserve keeps room for root and the daemon's user, the only ones served.
  static constexpr brimor_socket::ConnectionLimiter::Limits kLimits{8, 4, 4};

  struct Request {
    std::string name;                              // the "request" member
    bool json = false;                             // "format":"json": data rather than text for a person
    std::map<std::string, std::string> arguments;  // every other member
  };
  // Returns the answer: one JSON object, without a line break.
  using Handler = std::function<std::string(const Request&)>;

  // {"ok":false,"error":<message>}
  static std::string ErrorAnswer(const std::string& message);
  // {"ok":true,"text":<text>}
  static std::string TextAnswer(const std::string& text);
  // {"ok":true,<name>:<json>}
  static std::string DataAnswer(const std::string& name, const std::string& json);

  // `path` is the system path (BRIMOR_ROOT is applied here); `name` prefixes the log lines.
  AdminServer(std::string path, std::string name, Handler handler, int idleTimeoutMs = kIdleTimeoutMs);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Creates the socket with mode 0600 and starts serving; false (logged) when the socket cannot be made.
  bool Start();
  void Stop();

 private:
  void ServeConnection(brimor_socket::StreamCommunicatorIf& connection);
  std::string Answer(const std::string& line);

  const std::string path_;
  const std::string name_;
  const Handler handler_;
  const int idleTimeoutMs_;
  doz_logging::DOZSubLogger logger_;
  std::shared_ptr<thread_handler::ThreadHandler> workers_;
  brimor_socket::ConnectionServer<brimor_socket::StreamCommunicatorIf> server_;
  bool started_ = false;     // touched only by Start and Stop
  std::mutex handlerMutex_;  // one request handled at a time
};

}  // namespace admin_socket

#endif
