// status, manifests, explain, metrics: over the daemon's administration socket (root or the daemon's
// user). The daemon words the text; --json prints its answer as it came.
#include <cstdio>
#include <map>
#include <string>

#include "AdminClient.h"
#include "Arguments.h"
#include "BrimorRoot.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "Refusal.h"

namespace plenarctl {

namespace {

int Ask(const std::string& request, const Invocation& invocation,
        std::map<std::string, std::string> arguments, const Target& target = Target()) {
  const bool json = invocation.Flag("--json");
  arguments["format"] = json ? "json" : "text";
  const std::string socket = target.adminSocket.empty() ? kAdminSocketPath : target.adminSocket;
  std::string error;
  const auto answer = admin_socket::AskAdmin(socket, request, arguments, kQueryTimeoutMs, error);
  if (!answer) {
    return Fail(target.err, error.rfind("cannot connect", 0) == 0 ? DescribeUnreachable(socket) : error);
  }
  if (!answer->ok) {
    if (json) std::fprintf(target.out, "%s\n", answer->line.c_str());
    if (answer->Member("error") == "permission denied") {
      return Fail(target.err, admin_socket::PermissionDenied(brimor_root::ResolvePath(socket),
                                                             admin_socket::SocketUse::kAdministration));
    }
    return Fail(target.err, answer->Member("error"));
  }
  if (json) {
    std::fprintf(target.out, "%s\n", answer->line.c_str());
  } else {
    const std::string text = answer->Member("text");
    std::fputs(text.c_str(), target.out);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', target.out);
  }
  // An explanation exits as the question it explains would.
  return answer->Member("answer") == "false" ? kExitNo : kExitYes;
}

// The options named in `names` that were given, as request arguments without their dashes.
std::map<std::string, std::string> Forward(const Invocation& invocation,
                                           std::initializer_list<const char*> names) {
  std::map<std::string, std::string> arguments;
  for (const char* name : names) {
    if (invocation.Has(name)) arguments[std::string(name).substr(2)] = invocation.Get(name);
  }
  return arguments;
}

}  // namespace

int RunStatus(const Invocation& invocation) {
  std::string error;
  if (!CheckOptions(invocation, {"--json"}, error)) return InvalidArgument(error);
  return Ask("status", invocation, {});
}

int RunManifests(const Invocation& invocation) {
  std::string error;
  if (!CheckOptions(invocation, {"--json", "--collection"}, error)) return InvalidArgument(error);
  return Ask("manifests", invocation, Forward(invocation, {"--collection"}));
}

int RunExplain(const Invocation& invocation) { return AskExplain(invocation, Target()); }

int AskExplain(const Invocation& invocation, const Target& target) {
  std::string error;
  if (!CheckOptions(
          invocation,
          {"--json", "--domain", "--address", "--protocol", "--service", "--resource", "--action", "--port"},
          error)) {
    return InvalidArgument(target.err, error);
  }
  if (invocation.Has("--address") && !IsIpv6Address(invocation.Get("--address"))) {
    return InvalidArgument(target.err, "--address needs an IPv6 address");
  }
  return Ask("explain", invocation,
             Forward(invocation, {"--domain", "--address", "--protocol", "--service", "--resource",
                                  "--action", "--port"}),
             target);
}

int RunMetrics(const Invocation& invocation) {
  std::string error;
  if (!CheckOptions(invocation, {"--json"}, error)) return InvalidArgument(error);
  // The exposition format is the data in either case; --json wraps it in the daemon's answer object.
  return Ask("metrics", invocation, {});
}

}  // namespace plenarctl
