/*
 * Listens for IPv6 TCP connections and turns each accepted one into a StreamCommunicator. Both
 * constructors fill a sockaddr_in6 and hand it to CreateServerSocket, which stores the listening
 * descriptor in listenHandle_. If a step before that fails, the handle stays -1 and
 * EstablishConnection returns an empty pointer at once. EstablishConnection blocks in accept4
 * while holding handleMutex_ shared. CloseConnection, from any thread, first swaps the handle to
 * -1, then shuts the socket down to wake that accept, and closes the descriptor only after taking
 * the mutex exclusively.
 */
#include "TcpServerConnector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "DOZLogging.h"
#include "PeerRules.h"
#include "StreamCommunicator.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

TcpServerConnector::TcpServerConnector(std::string address, std::string interfaceName, unsigned int port,
                                       std::string name, bool pauseAfterFailedAccept, int readTimeoutMs)
    : listenHandle_(-1),
      readTimeoutMs_(readTimeoutMs),
      name_(std::move(name)),
      logger_(name_ + "Connector", ": "),
      acceptFailures_(0),
      pauseAfterFailedAccept_(pauseAfterFailedAccept) {
  // An empty address leaves the connector without a socket, so every EstablishConnection call
  // returns an empty pointer; this is logged as information, not as an error.
  if (address.empty()) {
    DOZLogging::LogInfo(logger_.SubEntry() << "No IP address configured");
    return;
  }
  sockaddr_in6 socketAddress = {};
  // inet_pton returns 1 only for a valid text, and only AF_INET6 is parsed here, so a dotted IPv4
  // text also ends the constructor without a socket.
  if (inet_pton(AF_INET6, address.c_str(), &socketAddress.sin6_addr) != 1) {
    DOZLogging::LogDebug(logger_.SubEntry() << "Invalid TCP server address: " << address);
    return;
  }
  DOZLogging::LogDebug(logger_.SubEntry()
                       << "New connector with IP:" << address << " PORT:" << port << " IF:" << interfaceName);
  socketAddress.sin6_family = AF_INET6;
  socketAddress.sin6_port = htons(static_cast<uint16_t>(port));
  // if_nametoindex returns 0 for an unknown or empty name, which leaves the scope unset.
  socketAddress.sin6_scope_id = if_nametoindex(interfaceName.c_str());
  // A send time-out of 1 second is set, and no bound port is reported.
  CreateServerSocket(socketAddress, 1, nullptr);
}

// Listens on every address; with port 0 the kernel picks the port, which is reported through
// boundPort when it is not null. There is no send time-out (-1), and failed accepts always pause.
TcpServerConnector::TcpServerConnector(unsigned int port, int readTimeoutMs, int* boundPort, std::string name)
    : listenHandle_(-1),
      readTimeoutMs_(readTimeoutMs),
      name_(std::move(name)),
      logger_(name_ + "Connector", ": "),
      acceptFailures_(0),
      pauseAfterFailedAccept_(true) {
  sockaddr_in6 socketAddress = {};
  socketAddress.sin6_family = AF_INET6;
  socketAddress.sin6_port = htons(static_cast<uint16_t>(port));
  socketAddress.sin6_addr = in6addr_any;
  CreateServerSocket(socketAddress, -1, boundPort);
}

TcpServerConnector::~TcpServerConnector() { CloseConnection(); }

void TcpServerConnector::CreateServerSocket(const sockaddr_in6& address, int sendTimeoutSeconds,
                                            int* boundPort) {
  // This is set first so that every early return leaves -1 as the reported port.
  if (boundPort != nullptr) {
    *boundPort = -1;
  }
  const int handle = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket creation failed");
    return;
  }
  // The handle is stored before the options so that CloseConnection, after a failed bind, finds it
  // and closes it.
  listenHandle_ = handle;
  const int enable = 1;
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable)) != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "setsockopt() failed when setting SO_REUSEADDR");
  }
  if (sendTimeoutSeconds >= 0) {
    // Accepted sockets inherit it: a peer that stops reading cannot hold a writer for longer.
    if (!LimitSendTime(handle, sendTimeoutSeconds * 1000)) {
      DOZLogging::LogError(logger_.SubEntry() << "setsockopt() failed when setting SO_SNDTIMEO");
    }
  }
  // The configured address may still be tentative (duplicate address detection) or be added to the
  // interface later: the socket listens on it already and accepts as soon as it is usable.
  if (setsockopt(handle, IPPROTO_IPV6, IPV6_FREEBIND, &enable, sizeof(enable)) != 0) {
    DOZLogging::LogDebug(logger_.SubEntry() << "setsockopt() failed when setting IPV6_FREEBIND");
  }
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket bind failed: " << SystemErrorDescription(errno));
    // listen() would bind an unbound socket to a random port on every address.
    CloseConnection();
    return;
  }
  // A failed listen is only logged; the handle stays open, and later accept4 calls fail and are
  // counted as accept failures.
  if (listen(handle, 5) != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket listen failed");
  }
  if (boundPort != nullptr) {
    sockaddr_in6 bound = {};
    socklen_t length = sizeof(bound);
    // This reads back the port the kernel chose when 0 was asked for; if getsockname fails, -1
    // stays.
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      *boundPort = ntohs(bound.sin6_port);
    }
  }
}

std::shared_ptr<StreamCommunicatorIf> TcpServerConnector::EstablishConnection() {
  int connection = -1;
  int acceptErrno = 0;
  {
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    const int handle = listenHandle_.load();
    if (handle < 0) {
      return nullptr;
    }
    // EINTR is retried only while the connector is still open, so a close that comes with a signal
    // ends the loop.
    do {
      connection = accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
      acceptErrno = errno;
    } while (connection < 0 && acceptErrno == EINTR && listenHandle_.load() >= 0);
  }
  if (connection >= 0) {
    // acceptFailures_ counts failures in a row, and a success resets it.
    acceptFailures_ = 0;
    DOZLogging::LogDebug(logger_.SubEntry() << "Connection opened. Socket: " << connection);
    return std::make_shared<StreamCommunicator>(
        connection, readTimeoutMs_, name_ + "Communicator: ", StreamCommunicator::kServerReadAheadBytes);
  }
  if (listenHandle_.load() < 0) {
    return nullptr;  // CloseConnection ended the wait
  }
  ++acceptFailures_;
  DOZLogging::LogError(logger_.SubEntry() << "Connection accept failed. errno: " << acceptErrno
                                          << ". Happened " << acceptFailures_ << " times in a row.");
  // The pause keeps a caller that loops on this method from spinning while accept keeps failing.
  if (pauseAfterFailedAccept_) {
    // sleep_for continues after a signal with the time that is left.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return nullptr;
}

void TcpServerConnector::CloseConnection() {
  // Marked closed before the wake-up, so that the accepting thread knows its failure is no error.
  const int handle = listenHandle_.exchange(-1);
  // A second call, including the one from the destructor, finds -1 and does nothing.
  if (handle < 0) {
    return;
  }
  DOZLogging::LogDebug(logger_.SubEntry() << "Closing server socket");
  shutdown(handle, SHUT_RDWR);
  // This waits until the accepting thread has left accept4 and released its shared lock, so the
  // descriptor number cannot be reused by another open while accept4 still uses it.
  std::unique_lock<std::shared_mutex> lock(handleMutex_);
  close(handle);
}

}  // namespace brimor_socket
