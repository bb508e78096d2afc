/*
 * Connects through the brimor_socket connector and, only when that yields no communicator, finds
 * the reason itself. It resolves the socket path with brimor_root::ResolvePath, checks it with
 * stat, and tries one bare connect to turn errno into a sentence.
 */
#include "DaemonConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "BrimorRoot.h"
#include "Refusal.h"
#include "UnixStreamClientConnector.h"

namespace nomentctl {
namespace {

// The reason a connection to `path` fails, found by trying once more with the bare system calls.
std::string Diagnose(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return "the socket " + path + " is missing: noment is not running (or BRIMOR_ROOT names another root)";
    }
    return "cannot reach the socket " + path + ": " + std::strerror(errno);
  }
  if (!S_ISSOCK(status.st_mode)) return path + " is not a socket";
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path is zero-filled by the initializer and at most size-1 bytes are copied, so the path
  // stays terminated. A longer path is cut short.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // errno is saved before close, which could change it.
  const int connectErrno = errno;
  close(probe);
  // The probe succeeded where the connector failed, so the failure was momentary and no cause can
  // be given.
  if (result == 0) return "the connection to " + path + " failed once and then succeeded; try again";
  if (connectErrno == ECONNREFUSED) return "noment is not running: nothing accepts connections on " + path;
  // EACCES comes from the socket's file permissions, and the message is built by admin_socket for
  // this path's use.
  if (connectErrno == EACCES) return admin_socket::PermissionDenied(path, admin_socket::UseOf(path));
  return "cannot connect to " + path + ": " + std::strerror(connectErrno);
}

}  // namespace

std::shared_ptr<brimor_socket::StreamCommunicatorIf> ConnectToDaemon(const std::string& systemPath,
                                                                     int timeoutMs, std::string& error) {
  brimor_socket::UnixStreamClientConnector connector(systemPath, timeoutMs, "nomentctl");
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator = connector.EstablishConnection();
  // The connector gets the unresolved path. Diagnose gets the resolved one, so messages name the
  // file actually tried.
  if (!communicator) error = Diagnose(brimor_root::ResolvePath(systemPath));
  return communicator;
}

}  // namespace nomentctl
