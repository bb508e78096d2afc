/*
 * Runs each nomentctl command against the noment daemon and turns the outcome into output and an
 * exit status. query, add and delete connect through ConnectOrReport to the query or
 * dynamic-collection socket, send one request with the protocol classes and map the answer. status
 * and list go through admin_socket::AskAdmin on the administration socket. Domains shown by query
 * and add pass through Printable, and every failure is written to standard error after "nomentctl:
 * ".
 */
#include "NomentctlCommands.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "AdminClient.h"
#include "AliasDynamicCollectionProtocol.h"
#include "AliasQueryProtocol.h"
#include "BrimorRoot.h"
#include "DaemonConnection.h"
#include "Refusal.h"

namespace nomentctl {
namespace {

using noment::AliasDynamicCollectionProtocol;
using noment::AliasDynamicCollectionProtocolIf;
using noment::AliasQueryProtocol;
using noment::AliasQueryProtocolIf;

// The usage text repeats this path literally, so both must change together. Messages resolve it
// below BRIMOR_ROOT with brimor_root::ResolvePath.
constexpr const char* ADMIN_SOCKET_PATH = "/var/run/adaptive/doz/vorsk-qelt/noment/admin.sock";

// Shows "any" when the value equals the wildcard. An unsigned uid of 4294967295 widens to long
// long and matches 0xFFFFFFFFLL.
std::string Field(long long value, long long any) { return value == any ? "any" : std::to_string(value); }

// For example, pid 42, the uid wildcard and gid 100 give "pid 42, uid any, gid 100".
std::string Triple(const Request& request) {
  return "pid " + Field(request.pid, -1) + ", uid " + Field(request.uid, 0xFFFFFFFFLL) + ", gid " +
         Field(request.gid, 0xFFFFFFFFLL);
}

// Domains come from other processes: control characters are shown escaped, never sent to the terminal.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so a literal "\x0a" in a domain (shown as "\x5cx0a")
    // cannot be mistaken for an escaped newline.
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

// Null after printing why; `status` is then the exit status for it (refused or error).
std::shared_ptr<brimor_socket::StreamCommunicatorIf> ConnectOrReport(const std::string& socketPath,
                                                                     const Request& request, int& status) {
  std::string error;
  auto communicator = ConnectToDaemon(socketPath, request.timeoutMs, error);
  if (!communicator) {
    std::cerr << "nomentctl: " << error << "\n";
    // A permission refusal counts as "refused" rather than as an error. Callers start `status` at
    // EXIT_ERROR.
    status = admin_socket::IsPermissionDenied(error) ? EXIT_NONE : EXIT_ERROR;
  }
  return communicator;
}

int ReportChange(AliasDynamicCollectionProtocolIf::EAddDeleteAliasRespStatus status, const std::string& done,
                 const Request& request) {
  switch (status) {
    case AliasDynamicCollectionProtocolIf::eAliasDone:
      std::cout << done << "\n";
      return EXIT_FOUND;
    // The answer does not say which of the two causes applied, so the message names both.
    case AliasDynamicCollectionProtocolIf::eAliasRefused:
      std::cout << "refused: this process is not authorised to change aliases, or a static alias holds "
                << Triple(request) << "\n";
      return EXIT_NONE;
    case AliasDynamicCollectionProtocolIf::eAliasMalformed:
      std::cerr << "nomentctl: noment reports that the request arrived incomplete\n";
      return EXIT_ERROR;
    // Every other status, including a timeout or closed connection, falls here.
    default:
      std::cerr << "nomentctl: no valid answer from noment (it closed the connection, took longer than "
                << request.timeoutMs << " ms, or answered something else)\n";
      return EXIT_ERROR;
  }
}

}  // namespace

int RunQuery(const Request& request) {
  int status = EXIT_ERROR;
  auto communicator = ConnectOrReport(AliasQueryProtocolIf::ALIAS_QUERY_SOCKET, request, status);
  if (!communicator) return status;
  AliasQueryProtocol protocol;
  // The same id is passed to ReceiveResponse to pair the answer with this query.
  const unsigned short requestId = protocol.GetRequestId();
  // The protocol takes uid before pid, unlike the order of the fields in Request.
  if (!protocol.WriteQueryReq(communicator, requestId, request.uid, request.pid, request.gid)) {
    std::cerr << "nomentctl: cannot send the query: noment closed the connection\n";
    return EXIT_ERROR;
  }
  std::vector<std::string> domains;
  switch (protocol.ReceiveResponse(communicator, requestId, domains)) {
    case AliasQueryProtocolIf::eResponseOk:
      break;
    case AliasQueryProtocolIf::eResponseDaemonError:
      std::cerr << "nomentctl: noment answered with an error\n";
      return EXIT_ERROR;
    default:
      std::cerr << "nomentctl: no valid answer from noment (it closed the connection, took longer than "
                << request.timeoutMs << " ms, or answered something else)\n";
      return EXIT_ERROR;
  }
  if (domains.empty()) {
    std::cout << "no domain\n";
    return EXIT_NONE;
  }
  // Only the first domain returned is shown. Any further ones are ignored.
  std::cout << Printable(domains.front()) << "\n";
  return EXIT_FOUND;
}

int RunAdd(const Request& request) {
  int status = EXIT_ERROR;
  auto communicator =
      ConnectOrReport(AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, request, status);
  if (!communicator) return status;
  AliasDynamicCollectionProtocol protocol;
  if (!protocol.WriteAddAliasReq(communicator, request.uid, request.pid, request.gid, request.domain)) {
    std::cerr << "nomentctl: cannot send the request: noment closed the connection\n";
    return EXIT_ERROR;
  }
  return ReportChange(protocol.ReceiveAddAliasResp(communicator),
                      "added: " + Printable(request.domain) + " for " + Triple(request), request);
}

int RunDelete(const Request& request) {
  int status = EXIT_ERROR;
  auto communicator =
      ConnectOrReport(AliasDynamicCollectionProtocolIf::ALIAS_DYNAMIC_COLLECTION_SOCKET, request, status);
  if (!communicator) return status;
  AliasDynamicCollectionProtocol protocol;
  if (!protocol.WriteDeleteAliasReq(communicator, request.uid, request.pid, request.gid, request.domain)) {
    std::cerr << "nomentctl: cannot send the request: noment closed the connection\n";
    return EXIT_ERROR;
  }
  // The same ReportChange mapping as add applies, with only the success sentence differing.
  return ReportChange(protocol.ReceiveDeleteAliasResp(communicator),
                      "deleted: no dynamic alias is left for " + Triple(request), request);
}

void PrintUsage() {
  std::cout << "Usage:\n"
               "  nomentctl query  --pid PID --uid UID --gid GID\n"
               "  nomentctl add    --pid PID --uid UID --gid GID --domain DOMAIN\n"
               "  nomentctl delete --pid PID --uid UID --gid GID\n"
               "  nomentctl status [--json]\n"
               "  nomentctl list   [--json]\n"
               "  nomentctl --version\n"
               "\n"
               "Asks the alias daemon noment which domain a process acts under, or registers and removes\n"
               "dynamic aliases (only processes that its static collection authorises may do so).\n"
               "PID, UID and GID are decimal numbers, or \"any\". --timeout MS bounds each wait for an\n"
               "answer (default 5000). Sockets are looked for below $BRIMOR_ROOT when it is set.\n"
               "status (version, uptime, static collection, default domain, alias counts) and list (every\n"
               "alias with its source) ask the daemon's administration socket\n"
               "/var/run/adaptive/doz/vorsk-qelt/noment/admin.sock: root or the daemon's own user only.\n"
               "\n"
               "Exit status: 0 domain found / change done, 1 no domain / refused, 2 error.\n";
}

// The exit status follows the usage text: permission refusals give EXIT_NONE, other failures
// EXIT_ERROR, and a good answer EXIT_FOUND.
int RunAdministration(const Request& request) {
  std::string error;
  const auto answer =
      admin_socket::AskAdmin(ADMIN_SOCKET_PATH, request.command == Command::kStatus ? "status" : "list",
                             {{"format", request.json ? "json" : "text"}}, request.timeoutMs, error);
  if (!answer) {
    // rfind at position 0 is a prefix test on AskAdmin's error. Only then is a second, bare
    // connect tried, and its reason replaces the error when that connect also fails.
    if (error.rfind("cannot connect", 0) == 0) {
      // The bare connect tells a refusal by the socket's permissions from a daemon that is not running.
      std::string reason;
      if (ConnectToDaemon(ADMIN_SOCKET_PATH, request.timeoutMs, reason) == nullptr) error = reason;
    }
    std::cerr << "nomentctl: " << error << "\n";
    return admin_socket::IsPermissionDenied(error) ? EXIT_NONE : EXIT_ERROR;
  }
  if (!answer->ok) {
    // In JSON mode, the daemon's failing answer still goes to standard output, and the explanation
    // goes to standard error.
    if (request.json) std::cout << answer->line << "\n";
    // A refusal reported by the daemon gets the same permission sentence as a local EACCES, built
    // for the resolved socket path.
    if (answer->Member("error") == "permission denied") {
      std::cerr << "nomentctl: "
                << admin_socket::PermissionDenied(brimor_root::ResolvePath(ADMIN_SOCKET_PATH),
                                                  admin_socket::SocketUse::kAdministration)
                << "\n";
      return EXIT_NONE;
    }
    std::cerr << "nomentctl: " << answer->Member("error") << "\n";
    return EXIT_ERROR;
  }
  // Text mode prints only the answer's "text" member. JSON mode prints the whole answer line
  // unchanged.
  std::cout << (request.json ? answer->line : answer->Member("text")) << "\n";
  return EXIT_FOUND;
}

// Used for argument errors: it adds a pointer to the help text and always returns EXIT_ERROR.
int Fail(const std::string& message) {
  std::cerr << "nomentctl: " << message << "\nTry 'nomentctl --help'.\n";
  return EXIT_ERROR;
}

}  // namespace nomentctl
