// The listing commands: client-caps and server-caps.
#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "Output.h"

namespace plenarctl {

using capability_query_if::ECapabilityQueryStatus;

namespace {

// Gives the status word for the JSON document. kInvalidCapabilityRequest, and any value outside
// the four cases, leave the switch and give "invalid".
std::string StatusWord(ECapabilityQueryStatus status) {
  switch (status) {
    case capability_query_if::kCapabilitiesFound:
      return "found";
    case capability_query_if::kNoCapabilitiesFound:
      return "none";
    case capability_query_if::kTooManyCapabilities:
      return "too-many";
    case capability_query_if::kInvalidCapabilityRequest:
      break;
  }
  return "invalid";
}

// Prints the answer and returns the exit status for it. `kind` is "client" or "server".
template <typename Capability>
int Report(const Target& target, ECapabilityQueryStatus status, const std::vector<Capability>& rows,
           bool json, const std::string& kind, std::string (*table)(const std::vector<Capability>&),
           std::string (*document)(const std::string&, const std::vector<Capability>&)) {
  // The JSON document is written before the switch. For too-many and invalid it is printed to out,
  // and the error line still goes to err.
  if (json) {
    std::fputs(document(StatusWord(status), rows).c_str(), target.out);
  }
  // Found exits kExitYes and none exits kExitNo. Too-many and invalid go through Fail, which gives
  // kExitError for these messages.
  switch (status) {
    case capability_query_if::kCapabilitiesFound:
      if (!json) std::fputs(table(rows).c_str(), target.out);
      return kExitYes;
    case capability_query_if::kNoCapabilitiesFound:
      if (!json) std::fprintf(target.out, "no %s capabilities match the filter\n", kind.c_str());
      return kExitNo;
    case capability_query_if::kTooManyCapabilities:
      return Fail(target.err,
                  "more " + kind +
                      " capabilities match than the manifest daemon answers with at once; narrow the filter");
    case capability_query_if::kInvalidCapabilityRequest:
      break;
  }
  return Fail(target.err, "the manifest daemon rejected the filter as invalid");
}

}  // namespace

int RunClientCaps(const Invocation& invocation) { return AskClientCaps(invocation, Target()); }

// Steps in order: check the options, build the filter, find the socket, ask, report. A non-empty
// target.querySocket, set for eval and test, skips QuerySocketPath.
int AskClientCaps(const Invocation& invocation, const Target& target) {
  std::string error;
  if (!CheckOptions(invocation, {"--domain", "--service", "--protocol", "--resource", "--action", "--json"},
                    error)) {
    return InvalidArgument(target.err, error);
  }
  // The filter's order is domain, protocol, service, resource, action, not the order of the option
  // list above.
  const capability_query_if::ClientCapability filter{
      invocation.Get("--domain"), invocation.Get("--protocol"), invocation.Get("--service"),
      invocation.Get("--resource"), invocation.Get("--action")};
  std::string path = target.querySocket;
  if (path.empty() && !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(target.err, error);
  }
  // The status starts as invalid. It is read only after the call has returned kQueryOk.
  ECapabilityQueryStatus status = capability_query_if::kInvalidCapabilityRequest;
  std::vector<capability_query_if::ClientCapability> rows;
  // Each call builds its own query client on the path; the temporary is destroyed at the end of
  // this statement.
  const int32_t result = MakeQueryClient(path)->GetClientCapabilities(filter, status, rows);
  // A result other than kQueryOk means no usable answer came back, so the status and rows are
  // ignored and the failure is described by its transport cause.
  if (result != capability_query_if::kQueryOk) {
    return Fail(target.err, DescribeQueryFailure(result, path));
  }
  return Report(target, status, rows, invocation.Flag("--json"), "client", &ClientCapabilitiesTable,
                &ClientCapabilitiesJson);
}

int RunServerCaps(const Invocation& invocation) { return AskServerCaps(invocation, Target()); }

// Same sequence as AskClientCaps, with the port and security level parsed before the socket is
// found.
int AskServerCaps(const Invocation& invocation, const Target& target) {
  std::string error;
  if (!CheckOptions(invocation,
                    {"--domain", "--service", "--protocol", "--port", "--security-level", "--json"}, error)) {
    return InvalidArgument(target.err, error);
  }
  // Port 0xFFFF and level 8 are the daemon's "any".
  capability_query_if::ServerCapability filter{invocation.Get("--domain"), invocation.Get("--protocol"),
                                               invocation.Get("--service"), 0xFFFF,
                                               capability_query_if::kSecurityLevelAny};
  // A missing --port counts as "any" and keeps the 0xFFFF preset. "65535" parses to the same
  // value, so it asks for the same thing as "any".
  const std::string port = invocation.Get("--port", "any");
  if (port != "any" && !ParsePort(port, filter.port)) {
    return InvalidArgument(target.err,
                           "--port \"" + port + "\" is not a port number (0 to 65535) or \"any\"");
  }
  // ParseSecurityLevel accepts "any" itself, so unlike the port this needs no special case.
  const std::string level = invocation.Get("--security-level", "any");
  if (!ParseSecurityLevel(level, filter.securityLevel)) {
    return InvalidArgument(
        target.err, "--security-level \"" + level + "\" is not one of none, authentic, confidential, any");
  }
  std::string path = target.querySocket;
  if (path.empty() && !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(target.err, error);
  }
  ECapabilityQueryStatus status = capability_query_if::kInvalidCapabilityRequest;
  std::vector<capability_query_if::ServerCapability> rows;
  const int32_t result = MakeQueryClient(path)->GetServerCapabilities(filter, status, rows);
  if (result != capability_query_if::kQueryOk) {
    return Fail(target.err, DescribeQueryFailure(result, path));
  }
  return Report(target, status, rows, invocation.Flag("--json"), "server", &ServerCapabilitiesTable,
                &ServerCapabilitiesJson);
}

}  // namespace plenarctl
