/*
 * Serves the administration socket on the shared connection server. Start checks that the created
 * path is a socket, sets its mode to 0600, and gives the server a callback that bounds send time,
 * checks the peer and, for an allowed peer, runs ServeConnection. ServeConnection splits the
 * incoming bytes into lines and answers each non-blank one through Answer. Answer turns the JSON
 * object into a Request and calls the handler under handlerMutex_. started_ makes Stop run once,
 * whether called directly or from the destructor.
 */
#include "AdminServer.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "JsonText.h"
#include "JsonWriter.h"
#include "PeerRules.h"
#include "UnixStreamServerConnector.h"

namespace admin_socket {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

namespace {

// A short write counts as failure; callers then close the connection.
bool WriteLine(StreamCommunicatorIf& connection, const std::string& answer) {
  const std::string line = answer + "\n";
  return connection.Write(reinterpret_cast<const unsigned char*>(line.data()), line.size()) ==
         static_cast<long>(line.size());
}

}  // namespace

std::string AdminServer::ErrorAnswer(const std::string& message) {
  return JsonWriter::Object().AddBool("ok", false).Add("error", message).Text();
}

std::string AdminServer::TextAnswer(const std::string& text) {
  return JsonWriter::Object().AddBool("ok", true).Add("text", text).Text();
}

// `json` is inserted unchecked, so it must already be JSON text: DataAnswer("stats", "{\"n\":1}")
// gives {"ok":true,"stats":{"n":1}}.
std::string AdminServer::DataAnswer(const std::string& name, const std::string& json) {
  return JsonWriter::Object().AddBool("ok", true).Raw(name, json).Text();
}

// name_ is declared before logger_, so the logger gets the moved-in member rather than the emptied
// parameter; workers_ is declared before server_ for the same reason.
AdminServer::AdminServer(std::string path, std::string name, Handler handler, int idleTimeoutMs)
    : path_(std::move(path)),
      name_(std::move(name)),
      handler_(std::move(handler)),
      idleTimeoutMs_(idleTimeoutMs),
      logger_(name_),
      workers_(std::make_shared<thread_handler::ThreadHandler>()),
      server_(name_, kLimits, workers_) {}

// Stop returns at once when Start never succeeded.
AdminServer::~AdminServer() { Stop(); }

bool AdminServer::Start() {
  const std::string resolved = brimor_root::ResolvePath(path_);
  auto listener =
      std::make_shared<brimor_socket::UnixStreamServerConnector>(path_, idleTimeoutMs_, name_, true);
  // The peer check below is what guards; the mode keeps everyone else from even connecting. Whatever else
  // may be found at the path (the connector leaves a directory in place) is not ours to change.
  struct stat info {};
  // lstat rather than stat, so a symbolic link at the path fails the S_ISSOCK test instead of
  // letting chmod change its target.
  if (lstat(resolved.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
      chmod(resolved.c_str(), S_IRUSR | S_IWUSR) != 0) {
    DOZLogging::LogError(logger_.SubLog("Administration socket " + resolved + " could not be created"));
    return false;
  }
  // The listener is handed over only after the mode is set, so no connection is served while the
  // socket is still open to others.
  server_.Open(listener);
  brimor_socket::ConnectionServer<StreamCommunicatorIf>::Handlers handlers;
  handlers.serve = [this](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    // Set before any write, so the refusal line below is bounded by kWriteTimeoutMs too.
    brimor_socket::LimitSendTime(connection->GetSocketHandle(), kWriteTimeoutMs);
    if (brimor_socket::IsPrivilegedPeer(*connection, "Administration request", logger_)) {
      ServeConnection(*connection);
    } else {
      // A refused peer gets this one line; nothing it sent is read, and the connection ends when
      // the callback returns.
      WriteLine(*connection, ErrorAnswer("permission denied"));
    }
  };
  handlers.workerName = [](unsigned long number) { return "adminConn" + std::to_string(number); };
  // On failure started_ stays false, so a later Stop does nothing.
  if (!server_.Start(handlers, "adminServer")) return false;
  started_ = true;
  DOZLogging::LogInfo(logger_.SubLog("Administration socket " + resolved));
  return true;
}

void AdminServer::Stop() {
  if (!started_) return;  // never started, or stopped before
  started_ = false;
  // The server is stopped before the file is removed and the threads are joined; workers are
  // awaited before their thread handler stops, because connections run on it.
  server_.Stop();
  unlink(brimor_root::ResolvePath(path_).c_str());
  server_.Join();
  server_.WaitForWorkers();
  workers_->Stop();
}

void AdminServer::ServeConnection(StreamCommunicatorIf& connection) {
  std::string pending;
  unsigned char buffer[4096];
  // Re-checked after every read and every answered line, so Stop ends a connection between
  // requests.
  while (!server_.Stopped()) {
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) {
      // Checked before reading more, so pending exceeds kMaxRequestBytes by at most one read (4096
      // bytes) before the refusal; a 24576-byte line without a break is refused at its fifth read.
      if (pending.size() > kMaxRequestBytes) {
        DOZLogging::LogWarning(logger_.SubLog("Administration request too large; connection closed"));
        WriteLine(connection, ErrorAnswer("request too large"));
        return;
      }
      // A time-out and a poll error both end the connection.
      if (connection.Poll(idleTimeoutMs_) <= 0) {
        DOZLogging::LogDebug(logger_.SubLog("Administration connection idle too long, or stopped; closed"));
        return;
      }
      const long read = connection.Read(buffer, sizeof(buffer));
      if (read <= 0) return;  // closed or stopped
      pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(read));
      continue;
    }
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    // A line can still be too long when its break arrived in the same read that carried it past
    // the limit.
    if (line.size() > kMaxRequestBytes) {
      WriteLine(connection, ErrorAnswer("request too large"));
      return;
    }
    // Lines of only spaces, tabs or CRs get no answer; a CR after a real request is white space to
    // the JSON reader.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!WriteLine(connection, Answer(line))) return;
  }
}

// Parsing happens outside the lock; only the handler call is serialized. Members come in name
// order, so the first non-string member by name is the one reported: {"request":1} gives
// "\"request\" is no string". An empty "request" string counts as missing.
std::string AdminServer::Answer(const std::string& line) {
  std::string error;
  const auto members = ReadJsonObject(line, error);
  if (!members) return ErrorAnswer("malformed request: " + error);
  Request request;
  std::string format = "text";
  for (const auto& member : *members) {
    if (!member.second.isString)
      return ErrorAnswer("malformed request: \"" + member.first + "\" is no string");
    if (member.first == "request") {
      request.name = member.second.text;
    } else if (member.first == "format") {
      format = member.second.text;
    } else {
      request.arguments[member.first] = member.second.text;
    }
  }
  if (request.name.empty()) return ErrorAnswer("malformed request: \"request\" is missing");
  if (format != "text" && format != "json") return ErrorAnswer("format must be \"text\" or \"json\"");
  request.json = format == "json";
  std::lock_guard<std::mutex> lock(handlerMutex_);
  return handler_(request);
}

}  // namespace admin_socket
