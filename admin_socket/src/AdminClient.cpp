/*
 * Sends one request to a daemon's administration socket and reads one answer line back. AskAdmin
 * first rejects any argument value that fails the UTF-8 check, then builds the request object with
 * JsonWriter and connects a new socket to the resolved path. It sends the line with its trailing
 * break and waits for one line, whose top-level members it reads with ReadJsonObject. Connect,
 * SendAll and ReadLine each set `error` and return false on failure. A failed send is reported
 * only when no answer line arrives either.
 */
#include "AdminClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "BrimorRoot.h"
#include "JsonText.h"
#include "JsonWriter.h"
#include "UniqueFd.h"
#include "Utf8Text.h"

namespace admin_socket {
namespace {

bool Connect(int fd, const std::string& resolved, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly sizeof(sun_path) bytes long is
  // refused; the memcpy below copies size()+1 bytes to include it.
  if (resolved.size() >= sizeof(address.sun_path)) {
    error = "socket path too long: " + resolved;
    return false;
  }
  std::memcpy(address.sun_path, resolved.c_str(), resolved.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = "cannot connect to " + resolved + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SendAll(int fd, const std::string& text, std::string& error) {
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the tool; the loop covers partial writes.
    const ssize_t written = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) {
      error = std::string("cannot send the request: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

// Accumulates into `line` until a break arrives and drops everything after the first break. The
// time-out applies to each wait, not to the whole line, so an answer trickling in can take longer
// than timeoutMs in total.
bool ReadLine(int fd, int timeoutMs, std::string& line, std::string& error) {
  char buffer[4096];
  for (;;) {
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.erase(end);
      return true;
    }
    pollfd waiting{fd, POLLIN, 0};
    // Both a time-out (0) and a poll failure (-1) count as no answer.
    if (poll(&waiting, 1, timeoutMs) <= 0) {
      error = "no answer from the daemon";
      return false;
    }
    const ssize_t read = recv(fd, buffer, sizeof(buffer), 0);
    // Zero is end of stream: the daemon closed before sending a full line.
    if (read <= 0) {
      error = "the daemon closed the connection without an answer";
      return false;
    }
    line.append(buffer, static_cast<std::size_t>(read));
  }
}

}  // namespace

// A missing member reads as "", the same as a member whose string is empty.
std::string AdminAnswer::Member(const std::string& name) const {
  const auto found = members.find(name);
  return found == members.end() ? "" : found->second;
}

std::optional<AdminAnswer> AskAdmin(const std::string& path, const std::string& request,
                                    const std::map<std::string, std::string>& arguments, int timeoutMs,
                                    std::string& error) {
  // The writer would show other bytes as U+FFFD, which would ask another question than the one given.
  for (const auto& argument : arguments) {
    if (!utf8_text::IsUtf8(argument.second)) {
      error = "the " + argument.first + " given is not UTF-8 text, which is all the daemon reads";
      return std::nullopt;
    }
  }
  JsonWriter message = JsonWriter::Object();
  message.Add("request", request);
  // An argument named "request" would add a second "request" member, which the server's reader
  // rejects as a duplicate.
  for (const auto& argument : arguments) message.Add(argument.first, argument.second);

  // SOCK_CLOEXEC keeps the descriptor out of any program the tool later executes.
  const unique_fd::UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socketFd.Get() < 0) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  AdminAnswer answer;
  if (!Connect(socketFd.Get(), brimor_root::ResolvePath(path), error)) return std::nullopt;
  // A daemon that refuses the peer answers at once and closes, maybe before the request is out: its
  // answer is still there to be read.
  std::string sendError;
  const bool sent = SendAll(socketFd.Get(), message.Text() + "\n", sendError);
  if (!ReadLine(socketFd.Get(), timeoutMs, answer.line, error)) {
    // When no answer came, the send error is the more telling cause, so it replaces the read
    // error.
    if (!sent) error = sendError;
    return std::nullopt;
  }
  const auto members = ReadJsonObject(answer.line, error);
  if (!members) {
    error = "unreadable answer: " + error;
    return std::nullopt;
  }
  // Strings arrive unescaped and other values as raw text, so a nested answer member is stored as
  // its JSON text.
  for (const auto& member : *members) answer.members[member.first] = member.second.text;
  // Raw true and the string "true" both read as "true", so {"ok":true} and {"ok":"true"} both
  // count as ok.
  answer.ok = answer.Member("ok") == "true";
  return answer;
}

}  // namespace admin_socket
