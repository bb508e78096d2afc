/*
 * Locates the manifest daemon's sockets and turns failed connections into sentences.
 * QuerySocketPath joins the run directory with a socket name taken from --socket-name or the query
 * settings, and MakeQueryClient builds a client on that path. DescribeQueryFailure hands a
 * cannot-connect result to DescribeUnreachable. That function resolves the path below BRIMOR_ROOT
 * and probes it step by step: length, stat, socket type, then a trial connect.
 */
#include "DaemonSockets.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Arguments.h"
#include "BrimorRoot.h"
#include "CapabilityQueryConfig.h"
#include "CapabilityQueryProtocol.h"
#include "Refusal.h"
#include "UnixStreamClientConnector.h"

namespace plenarctl {

const char* const kDaemonRunDirectory = "/var/run/adaptive/doz/vorsk-qelt/plenar";
const char* const kNotificationSocketPath =
    "/var/run/adaptive/doz/vorsk-qelt/plenar/manifestnotificationsocket";
const char* const kAdminSocketPath = "/var/run/adaptive/doz/vorsk-qelt/plenar/admin.sock";

namespace {

// errno of a connect() to `path`, 0 when it succeeds.
int ConnectError(const std::string& path) {
  // SOCK_CLOEXEC keeps this probe socket out of any program the process might exec.
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    return errno;
  }
  // The zeroed address leaves sun_path NUL-terminated only while the path is shorter than
  // sun_path. DescribeUnreachable checks this before calling.
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int result = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // errno is saved before close, which could otherwise overwrite it.
  const int error = result == 0 ? 0 : errno;
  close(handle);
  return error;
}

}  // namespace

bool QuerySocketPath(const Invocation& invocation, std::string& path, std::string& error) {
  std::string name;
  if (invocation.Has("--socket-name")) {
    name = invocation.Get("--socket-name");
    if (!IsValidSocketName(name)) {
      error = "--socket-name \"" + name + "\" is not a socket name (1 to 100 characters, no \".\" or \"/\")";
      return false;
    }
  } else {
    // Without --socket-name, the name comes from the client-side settings file and is not checked
    // by IsValidSocketName.
    name = capability_query_if::CapabilityQueryConfig().GetCapabilityQuerySocketName();
  }
  path = std::string(kDaemonRunDirectory) + "/" + name;
  return true;
}

std::unique_ptr<capability_query_if::HandleRequest> MakeQueryClient(const std::string& systemPath) {
  // The client gets a fresh protocol and a connector on the system path, using the query read
  // time-out kQueryTimeoutMs.
  return std::make_unique<capability_query_if::HandleRequest>(
      std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
      std::make_shared<brimor_socket::UnixStreamClientConnector>(systemPath, kQueryTimeoutMs, "Plenarctl"));
}

std::string DescribeUnreachable(const std::string& systemPath) {
  // The length is checked on the resolved path, the one connect will use. The limit leaves room
  // for the terminating NUL: a 108-byte sun_path allows 107 characters.
  const std::string path = brimor_root::ResolvePath(systemPath);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return "the socket path " + path + " is longer than " +
           std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " characters";
  }
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) {
    // errno is tested right after stat, before any other call can change it.
    if (errno == ENOENT) {
      return "the manifest daemon is not running: its socket " + path + " does not exist";
    }
    if (errno == EACCES) {
      return admin_socket::PermissionDenied(path, admin_socket::UseOf(path));
    }
    return "cannot reach " + path + ": " + std::strerror(errno);
  }
  // stat succeeded, so the path exists. A regular file or directory there is reported rather than
  // attempting a connect.
  if (!S_ISSOCK(status.st_mode)) {
    return path + " is not a socket";
  }
  const int error = ConnectError(path);
  switch (error) {
    case 0:
      // Returning 0 means the daemon accepted this probe, so the earlier failure did not last.
      return "the manifest daemon at " + path + " accepts connections again; try once more";
    case ECONNREFUSED:
      return "the manifest daemon is not running: nothing listens on " + path;
    case EACCES:
      return admin_socket::PermissionDenied(path, admin_socket::UseOf(path));
    default:
      return "cannot connect to " + path + ": " + std::strerror(error);
  }
}

std::string DescribeQueryFailure(int32_t status, const std::string& systemPath) {
  // Known failure codes get sentences; any other code is reported with its number.
  switch (status) {
    case capability_query_if::kQueryCannotConnect:
      return DescribeUnreachable(systemPath);
    case capability_query_if::kQueryExchangeFailed:
      return "no complete answer from the manifest daemon: it closed the connection or did not answer in "
             "time";
    case capability_query_if::kQueryBadAnswer:
      return "the manifest daemon sent an answer that plenarctl does not understand";
    case capability_query_if::kQueryNotFramed:
      return "the query is too long to send (more than 65535 bytes)";
    default:
      return "the query failed with result " + std::to_string(status);
  }
}

}  // namespace plenarctl
