/*
 * Opens outgoing TCP connections to one fixed server and hands each connected socket to a new
 * StreamCommunicator. The constructor parses the address once: text containing ':' is taken as
 * IPv6, with the scope taken from the interface name. A parse failure sets family_ to AF_UNSPEC,
 * and every later EstablishConnection then fails. Connect bounds the wait with a non-blocking
 * connect and poll when a connect time-out is in force.
 */
#include "TcpClientConnector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "StreamCommunicator.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

TcpClientConnector::TcpClientConnector(std::string address, unsigned int port, int readTimeoutMs,
                                       std::string interfaceName, std::string name, int connectTimeoutMs)
    : name_(std::move(name)),
      logger_(name_ + "Connector", ": "),
      address_{},
      addressLength_(0),
      family_(AF_UNSPEC),
      readTimeoutMs_(readTimeoutMs),
      connectTimeoutMs_(connectTimeoutMs > 0 ? connectTimeoutMs : readTimeoutMs) {
  DOZLogging::LogDebug(logger_.SubEntry() << "New connector to " << address << ", " << port);
  int result;
  if (address.find(':') != std::string::npos) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address_);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    // if_nametoindex returns 0 for an empty or unknown name, which leaves the scope unset.
    ipv6->sin6_scope_id = if_nametoindex(interfaceName.c_str());
    result = inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr);
    family_ = AF_INET6;
    addressLength_ = sizeof(sockaddr_in6);
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address_);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    result = inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr);
    family_ = AF_INET;
    addressLength_ = sizeof(sockaddr_in);
  }
  if (result != 1) {
    DOZLogging::LogError(logger_.SubEntry() << "error while converting server address: " << address
                                            << " from text to binary. Code: " << result);
    // The log shows inet_pton's result: 0 for unparsable text, -1 for an unsupported family.
    family_ = AF_UNSPEC;
  }
}

std::shared_ptr<StreamCommunicatorIf> TcpClientConnector::EstablishConnection() {
  if (family_ == AF_UNSPEC) {
    DOZLogging::LogError(logger_.SubEntry() << "Connection failed. Code: -1");
    return nullptr;
  }
  const int handle = socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket creation failed");
    return nullptr;
  }
  const int enable = 1;
  const int optionResult = setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable));
  if (optionResult != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "setsockopt() failed. Code: " << optionResult);
    close(handle);
    return nullptr;
  }
  int error = 0;
  // `error` receives the errno value behind a failure, for the second log line.
  const int result = Connect(handle, error);
  if (result != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Connection failed. Code: " << result);
    DOZLogging::LogError(logger_.SubEntry()
                         << "ErrorCode=" << error << " ErrorMsg:" << SystemErrorDescription(error));
    close(handle);
    return nullptr;
  }
  DOZLogging::LogDebug(logger_.SubEntry() << "Connection opened. Socket: " << handle);
  // The communicator takes over the descriptor and closes it when disconnected or destroyed.
  return std::make_shared<StreamCommunicator>(handle, readTimeoutMs_, name_ + "Communicator: ");
}

int TcpClientConnector::Connect(int handle, int& error) const {
  const auto* address = reinterpret_cast<const sockaddr*>(&address_);
  if (connectTimeoutMs_ <= 0) {
    int result;
    do {
      result = connect(handle, address, addressLength_);
      // errno is copied at once so the EINTR test and the caller see the connect's own error.
      error = errno;
    } while (result != 0 && error == EINTR);
    return result;
  }
  // A peer that vanished without a reset would hold a blocking connect for minutes (SYN retries), and with
  // it the worker and every shutdown that waits for that worker.
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = errno;
    return -1;
  }
  if (connect(handle, address, addressLength_) != 0) {
    error = errno;
    if (error != EINPROGRESS) {
      return -1;
    }
    pollfd descriptor = {handle, POLLOUT, 0};
    // A fixed deadline, so a poll retried after EINTR waits only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    int ready;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ready = poll(&descriptor, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
      // A time-out is reported as ETIMEDOUT, since poll sets no errno then.
      error = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    socklen_t length = sizeof(error);
    // SO_ERROR holds the outcome of the asynchronous connect; 0 means connected.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
      return -1;
    }
    if (error != 0) {
      return -1;
    }
  }
  // Also reached when connect succeeds at once. Blocking mode is restored so that the
  // communicator's plain sends and receives block as usual.
  error = 0;
  if (fcntl(handle, F_SETFL, flags) != 0) {
    error = errno;
    return -1;
  }
  return 0;
}

}  // namespace brimor_socket
