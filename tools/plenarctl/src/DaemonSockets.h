// Where plenarctl finds the manifest daemon, and how it explains that it could not reach it.
#ifndef PLENARCTL_DAEMON_SOCKETS_H
#define PLENARCTL_DAEMON_SOCKETS_H

#include <cstdint>
#include <memory>
#include <string>

#include "HandleRequest.h"
#include "Invocation.h"

namespace plenarctl {

// System paths; the connectors take them below BRIMOR_ROOT themselves.
extern const char* const kDaemonRunDirectory;      // the daemon's run-time directory
extern const char* const kNotificationSocketPath;  // its update notification socket
extern const char* const kAdminSocketPath;         // its administration socket

// Read time-out of a query's answer. A reload waits longer (the control library's own time-out).
constexpr int kQueryTimeoutMs = 30000;

// The query socket's system path: named by --socket-name, else by the client-side settings file (whose
// own default is "PlnrCapabilityQueryIf"). False with `error` for an invalid --socket-name.
bool QuerySocketPath(const Invocation& invocation, std::string& path, std::string& error);

// A query client bound to `systemPath`.
std::unique_ptr<capability_query_if::HandleRequest> MakeQueryClient(const std::string& systemPath);

// Why the socket at `systemPath` cannot be connected, in words: missing, nothing listening, no
// permission, not a socket, path too long.
std::string DescribeUnreachable(const std::string& systemPath);

// The message for a failed exchange (a negative QueryClientStatus) with the daemon at `systemPath`.
std::string DescribeQueryFailure(int32_t status, const std::string& systemPath);

}  // namespace plenarctl

#endif
