// The question commands: allowed, may-offer, security-level.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Arguments.h"
#include "Commands.h"
#include "DaemonSockets.h"
#include "Output.h"

namespace plenarctl {

using capability_query_if::QueryAction;
using capability_query_if::QueryService;

namespace {

// "domain d, protocol p, ..." for the members that are set.
std::string Describe(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Fields with empty values are left out: domain "a" and an empty resource give "domain a".
  std::string text;
  for (const auto& field : fields) {
    if (!field.second.empty()) {
      text += (text.empty() ? "" : ", ") + field.first + " " + field.second;
    }
  }
  return text;
}

// The domain of a query from --domain or --address (exactly one of them when `required`).
bool ReadDomain(const Invocation& invocation, bool required, std::string& domain, std::string& error) {
  // Both options together are refused before either one is read.
  if (invocation.Has("--domain") && invocation.Has("--address")) {
    error = "give either --domain or --address, not both";
    return false;
  }
  if (invocation.Has("--address")) {
    domain = invocation.Get("--address");
    if (!IsIpv6Address(domain)) {
      error = "--address \"" + domain + "\" is not an IPv6 address";
      return false;
    }
    return true;
  }
  // With neither option the domain stays empty, which is accepted only when `required` is false.
  domain = invocation.Get("--domain");
  if (required && domain.empty()) {
    // An option given with an empty value and a missing option get different messages.
    error = invocation.Has("--domain") ? "--domain must not be empty" : "--domain or --address is needed";
    return false;
  }
  return true;
}

bool ReadRequired(const Invocation& invocation, const std::string& option, std::string& value,
                  std::string& error) {
  value = invocation.Get(option);
  if (value.empty()) {
    error = invocation.Has(option) ? option + " must not be empty" : option + " is needed";
    return false;
  }
  return true;
}

bool ReadPort(const Invocation& invocation, uint16_t& port, std::string& error) {
  // Without --port the port keeps the value the query was built with; only a given value is
  // checked.
  if (invocation.Has("--port") && !ParsePort(invocation.Get("--port"), port)) {
    error = "--port \"" + invocation.Get("--port") + "\" is not a port number (0 to 65535)";
    return false;
  }
  return true;
}

// Port 0 is shown as "any".
std::string PortText(uint16_t port) { return port == 0 ? "any" : std::to_string(port); }

}  // namespace

int RunAllowed(const Invocation& invocation) { return AskAllowed(invocation, Target()); }

int AskAllowed(const Invocation& invocation, const Target& target) {
  std::string error;
  QueryAction query;
  // The checks run in this order and the first failure's message is reported, all as invalid
  // arguments.
  if (!CheckOptions(invocation,
                    {"--domain", "--address", "--service", "--protocol", "--resource", "--action"}, error) ||
      !ReadDomain(invocation, true, query.domain, error) ||
      !ReadRequired(invocation, "--protocol", query.protocol, error) ||
      !ReadRequired(invocation, "--service", query.service, error) ||
      !ReadRequired(invocation, "--action", query.action, error)) {
    return InvalidArgument(target.err, error);
  }
  query.resource = invocation.Get("--resource");
  std::string path = target.querySocket;
  // When the target carries no socket path, the path comes from the command line.
  if (path.empty() && !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(target.err, error);
  }
  bool allowed = false;
  // The answer is used only when the status is kQueryOk; any other status ends in kExitError
  // through Fail.
  const int32_t status = MakeQueryClient(path)->IsActionAllowed(query, allowed);
  if (status != capability_query_if::kQueryOk) {
    return Fail(target.err, DescribeQueryFailure(status, path));
  }
  std::fprintf(target.out, "%s (%s)\n", allowed ? "allowed" : "denied",
               Describe({{"domain", query.domain},
                         {"protocol", query.protocol},
                         {"service", query.service},
                         {"resource", query.resource},
                         {"action", query.action}})
                   .c_str());
  // A denial is a successful query but exits with kExitNo, so scripts can test the answer by exit
  // status.
  return allowed ? kExitYes : kExitNo;
}

int RunMayOffer(const Invocation& invocation) { return AskMayOffer(invocation, Target()); }

int AskMayOffer(const Invocation& invocation, const Target& target) {
  std::string error;
  QueryService query;
  if (!CheckOptions(invocation, {"--domain", "--address", "--service", "--protocol", "--port"}, error) ||
      !ReadDomain(invocation, true, query.domain, error) ||
      !ReadRequired(invocation, "--protocol", query.protocol, error) ||
      !ReadRequired(invocation, "--service", query.service, error) ||
      !ReadPort(invocation, query.port, error)) {
    return InvalidArgument(target.err, error);
  }
  std::string path = target.querySocket;
  if (path.empty() && !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(target.err, error);
  }
  bool allowed = false;
  const int32_t status = MakeQueryClient(path)->IsServiceOfferingAllowed(query, allowed);
  if (status != capability_query_if::kQueryOk) {
    return Fail(target.err, DescribeQueryFailure(status, path));
  }
  std::fprintf(target.out, "%s (%s)\n", allowed ? "may offer" : "may not offer",
               Describe({{"domain", query.domain},
                         {"protocol", query.protocol},
                         {"service", query.service},
                         {"port", PortText(query.port)}})
                   .c_str());
  return allowed ? kExitYes : kExitNo;
}

int RunSecurityLevel(const Invocation& invocation) { return AskSecurityLevel(invocation, Target()); }

int AskSecurityLevel(const Invocation& invocation, const Target& target) {
  std::string error;
  QueryService query;
  if (!CheckOptions(invocation, {"--domain", "--address", "--service", "--protocol", "--port"}, error) ||
      !ReadDomain(invocation, false, query.domain, error) || !ReadPort(invocation, query.port, error)) {
    return InvalidArgument(target.err, error);
  }
  // Service and protocol may both be empty; the check below decides whether the query can still be
  // asked.
  query.service = invocation.Get("--service");
  query.protocol = invocation.Get("--protocol");
  // The daemon finds a level by service name, or without one by the servers at an address and port.
  if (query.service.empty() && !invocation.Has("--address")) {
    return InvalidArgument(target.err, "--service, or --address with --port, is needed");
  }
  std::string path = target.querySocket;
  if (path.empty() && !QuerySocketPath(invocation, path, error)) {
    return InvalidArgument(target.err, error);
  }
  capability_query_if::SecurityLevel level = capability_query_if::kSecurityLevelUnknown;
  const int32_t status = MakeQueryClient(path)->GetSecurityLevel(query, level);
  if (status != capability_query_if::kQueryOk) {
    return Fail(target.err, DescribeQueryFailure(status, path));
  }
  const std::string subject = Describe({{"domain", query.domain},
                                        {"protocol", query.protocol},
                                        {"service", query.service},
                                        {"port", PortText(query.port)}});
  // Only the three concrete levels count as an answer; kSecurityLevelAny and every other value
  // print no level and exit with kExitNo.
  const bool known = level == capability_query_if::kSecurityLevelNone ||
                     level == capability_query_if::kSecurityLevelAuthentic ||
                     level == capability_query_if::kSecurityLevelConfidential;
  if (!known) {
    std::fprintf(target.out, "no single security level known (%s)\n", subject.c_str());
    return kExitNo;
  }
  std::fprintf(target.out, "security level %s (%s)\n", SecurityLevelWord(level).c_str(), subject.c_str());
  return kExitYes;
}

}  // namespace plenarctl
