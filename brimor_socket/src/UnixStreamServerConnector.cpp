/*
 * Listens on a UNIX-domain stream socket at a path resolved in the constructor, and turns each
 * accepted connection into a StreamCommunicator. The constructor logs failures of socket, bind or
 * listen but still stores the handle. EstablishConnection calls accept with handleMutex_ held
 * shared. CloseConnection swaps listenHandle_ to -1, shuts the socket down to wake that accept,
 * and closes the descriptor only under the exclusive lock. The destructor closes the handle
 * directly when CloseConnection has not done so.
 */
#include "UnixStreamServerConnector.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "StreamCommunicator.h"
#include "UnixSocketAddress.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

UnixStreamServerConnector::UnixStreamServerConnector(const std::string& path, int readTimeoutMs,
                                                     std::string name, bool sleepAfterFailedAccept)
    : readTimeoutMs_(readTimeoutMs),
      logger_(name + "Connector", ": "),
      name_(std::move(name)),
      acceptFailures_(0),
      listenHandle_(-1),
      sleepAfterFailedAccept_(sleepAfterFailedAccept) {
  const std::string fileSystemPath = brimor_root::ResolvePath(path);
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket creation failed");
  }
  listenHandle_ = handle;
  const sockaddr_un address = MakeUnixSocketAddress(fileSystemPath);
  // A socket file left by an earlier run would make bind fail.
  unlink(address.sun_path);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    DOZLogging::LogError(logger_.SubEntry()
                         << "Binding address to UNIX domain socket: " << handle << " failed");
  }
  if (listen(handle, 5) != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Failed to listen to socket: " << handle);
  }
  DOZLogging::LogInfo(logger_.SubEntry()
                      << "New server connector: " << fileSystemPath << ". Socket: " << handle);
}

UnixStreamServerConnector::~UnixStreamServerConnector() {
  // exchange turns this into a no-op when CloseConnection has already taken and closed the handle.
  const int handle = listenHandle_.exchange(-1);
  if (handle >= 0) {
    DOZLogging::LogInfo(logger_.SubEntry() << "Closing server socket: " << handle);
    close(handle);
  }
}

std::shared_ptr<StreamCommunicatorIf> UnixStreamServerConnector::EstablishConnection() {
  int connection = -1;
  int acceptErrno = 0;
  {
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    const int handle = listenHandle_.load();
    if (handle < 0) {
      // The lock is released before the one-second pause so that CloseConnection is not held up.
      // The pause happens whatever sleepAfterFailedAccept_ says, so a caller looping on a closed
      // connector does not spin.
      lock.unlock();
      DOZLogging::LogError(logger_.SubEntry() << "Invalid server socket handle: " << handle);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return nullptr;
    }
    DOZLogging::LogDebug(logger_.SubEntry() << "Calling accept on socket: " << handle);
    // This is a single accept4 call; any failure, including an interruption by a signal, is
    // handled below.
    connection = accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    acceptErrno = errno;
  }
  if (connection >= 0) {
    acceptFailures_ = 0;
    DOZLogging::LogDebug(logger_.SubEntry() << "Connection opened. Socket: " << connection);
    return std::make_shared<StreamCommunicator>(
        connection, readTimeoutMs_, name_ + "Communicator: ", StreamCommunicator::kServerReadAheadBytes);
  }
  if (listenHandle_.load() == -1) {
    return nullptr;  // CloseConnection ended the wait
  }
  // acceptFailures_ counts failures in a row, and the next success resets it.
  ++acceptFailures_;
  DOZLogging::LogError(logger_.SubEntry() << "Connection accept failed. errno: " << acceptErrno
                                          << ". Happened " << acceptFailures_ << " times in a row.");
  if (sleepAfterFailedAccept_) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return nullptr;
}

void UnixStreamServerConnector::CloseConnection() {
  // Marked closed before the wake-up, so that the accepting thread knows its failure is no error.
  const int handle = listenHandle_.exchange(-1);
  if (handle < 0) {
    return;
  }
  DOZLogging::LogInfo(logger_.SubEntry() << "Closing server socket: " << handle);
  shutdown(handle, SHUT_RDWR);
  // This waits until the accepting thread has left accept4 and dropped its shared lock, so the
  // descriptor number is not reused while accept4 still uses it.
  std::unique_lock<std::shared_mutex> lock(handleMutex_);
  close(handle);
}

}  // namespace brimor_socket
