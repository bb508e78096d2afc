/*
 * Opens UNIX-domain stream connections to a server socket whose path is resolved once in the
 * constructor. Each EstablishConnection call makes a new socket. Connect retries while the
 * server's backlog is full, within connectTimeoutMs_. The socket is then switched back to blocking
 * mode and handed to a StreamCommunicator.
 */
#include "UnixStreamClientConnector.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "StreamCommunicator.h"
#include "UnixSocketAddress.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

namespace {

// A non-negative connect time-out is used as it is; otherwise the read time-out is used if
// positive, else kDefaultConnectTimeoutMs. For example, (-1, 500) gives 500, (-1, -1) gives the
// default, and (0, 500) gives 0, which allows a single try.
int ConnectBound(int connectTimeoutMs, int readTimeoutMs) {
  if (connectTimeoutMs >= 0) {
    return connectTimeoutMs;
  }
  return readTimeoutMs > 0 ? readTimeoutMs : UnixStreamClientConnector::kDefaultConnectTimeoutMs;
}

}  // namespace

UnixStreamClientConnector::UnixStreamClientConnector(std::string socketPath, int timeout, std::string name,
                                                     int connectTimeoutMs)
    : path_(brimor_root::ResolvePath(socketPath)),
      timeout_(timeout),
      connectTimeoutMs_(ConnectBound(connectTimeoutMs, timeout)),
      name_(std::move(name)),
      logger_(name_ + "Connector", ": ") {}

std::shared_ptr<StreamCommunicatorIf> UnixStreamClientConnector::EstablishConnection() {
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket creation failed");
    return nullptr;
  }
  int error = 0;
  if (Connect(handle, error) != 0) {
    // The socket is closed before logging, so a failed attempt leaves no descriptor open.
    close(handle);
    DOZLogging::LogError(logger_.SubEntry()
                         << "Connecting to UNIX domain socket " << path_ << " failed"
                         << (error == EAGAIN ? " (its backlog stayed full)" : "") << ". errno: " << error);
    return nullptr;
  }
  DOZLogging::LogDebug(logger_.SubEntry() << "Connected to " << path_ << ". Socket: " << handle);
  return std::make_shared<StreamCommunicator>(handle, timeout_, name_ + "Communicator: ");
}

int UnixStreamClientConnector::Connect(int handle, int& error) const {
  const int flags = fcntl(handle, F_GETFL);
  // The socket is made non-blocking so that connect reports a full backlog with EAGAIN instead of
  // waiting.
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = errno;
    return -1;
  }
  const sockaddr_un address = MakeUnixSocketAddress(path_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
  // A UNIX-domain connect completes at once or fails with EAGAIN while the backlog is full; there is no
  // descriptor to wait on for room, so it is tried again after short pauses.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      break;
    }
    error = errno;
    // A signal makes the loop retry at once, without checking the deadline.
    if (error == EINTR) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (error != EAGAIN || now >= deadline) {
      return -1;
    }
    // The pauses grow 1, 2, 4, 8, 16, then 20 ms each, and never run past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  error = 0;
  // The original flags are restored so the communicator gets a blocking socket; error was cleared
  // first so that success reports 0.
  if (fcntl(handle, F_SETFL, flags) != 0) {
    error = errno;
    return -1;
  }
  return 0;
}

}  // namespace brimor_socket
