// A daemon's administration socket: a UNIX-domain stream socket of mode 0600 in its run-time directory, on
// which an operator's tool sends requests, one JSON object per line, and reads one JSON object per line
// back. The query protocols never carry these.
//
// Only a peer whose kernel-reported user (SO_PEERCRED) is root or the daemon's own is served; any other
// gets {"ok":false,"error":"permission denied"} and is disconnected. A request is an object of strings
// with at least "request", and optionally "format" ("text", the default, or "json"); anything else is
// answered with an error and changes nothing. A request longer
// than kMaxRequestBytes, or none for kIdleTimeoutMs, closes the connection.
//
// Threads: Start runs one server thread ("adminServer") that serves one connection at a time: the socket
// is for an operator, and its handler may take locks the daemon's other threads hold briefly. Stop comes
// after Start has returned, from one thread at a time, never the server's; it closes the socket and the
// connection, removes the socket file and joins the server thread.
#ifndef ADMIN_SOCKET_ADMIN_SERVER_H
#define ADMIN_SOCKET_ADMIN_SERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "DOZSubLogger.h"
#include "Mutex.h"
#include "StreamCommunicatorIf.h"
#include "UnixStreamServerConnector.h"

namespace admin_socket {

class AdminServer {
 public:
  static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
  static constexpr int kIdleTimeoutMs = 10000;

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
  AdminServer(std::string path, std::string name, Handler handler);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Creates the socket with mode 0600 and starts serving; false (logged) when the socket cannot be made.
  bool Start();
  void Stop() EXCLUDES(connectionMutex_);

 private:
  void Serve() EXCLUDES(connectionMutex_);
  void ServeConnection(brimor_socket::StreamCommunicatorIf& connection);
  bool IsPeerAllowed(brimor_socket::StreamCommunicatorIf& connection) const;
  std::string Answer(const std::string& line) const;

  const std::string path_;
  const std::string name_;
  const Handler handler_;
  doz_logging::DOZSubLogger logger_;
  std::unique_ptr<brimor_socket::UnixStreamServerConnector> listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // The connection being served, so that Stop can end a wait for its next request.
  thread_safety::Mutex connectionMutex_;
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection_ GUARDED_BY(connectionMutex_);
};

}  // namespace admin_socket

#endif
