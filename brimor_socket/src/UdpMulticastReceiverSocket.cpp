#include "UdpMulticastReceiverSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

UdpMulticastReceiverSocket::UdpMulticastReceiverSocket(unsigned short port, const std::string& address,
                                                       const std::string& group,
                                                       const std::string& interfaceName)
    : handle_(-1),
      logger_("UdpMulticastReceiverSocket", ": "),
      address_{},
      membership_{},
      interfaceName_(interfaceName) {
  const int handle = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  closeHelper_ = std::make_unique<SocketCloseHelper>(handle);
  if (handle < 0) {
    LogSystemError("Socket creation failed");
    return;
  }
  handle_ = handle;
  const int enable = 1;
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable)) != 0) {
    LogSystemError("Error in setting socket option SO_REUSEADDR. Error: ");
    CloseHandle();
    return;
  }
  const unsigned int index = if_nametoindex(interfaceName.c_str());
  address_.sin6_family = AF_INET6;
  address_.sin6_port = htons(port);
  address_.sin6_addr = in6addr_any;
  address_.sin6_scope_id = index;
  if (!address.empty() && inet_pton(AF_INET6, address.c_str(), &address_.sin6_addr) != 1) {
    errno = EINVAL;
    LogSystemError("Error when binding socket. Error: ");
    CloseHandle();
    return;
  }
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) != 0) {
    LogSystemError("Error when binding socket. Error: ");
    CloseHandle();
    return;
  }
  membership_.ipv6mr_interface = index;
  if (inet_pton(AF_INET6, group.c_str(), &membership_.ipv6mr_multiaddr) != 1) {
    errno = EINVAL;
    LogSystemError("Error in setting socket option IPV6_ADD_MEMBERSHIP. Error: ");
    CloseHandle();
    return;
  }
  if (setsockopt(handle, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &membership_, sizeof(membership_)) != 0) {
    LogSystemError("Error in setting socket option IPV6_ADD_MEMBERSHIP. Error: ");
    CloseHandle();
    return;
  }
}

UdpMulticastReceiverSocket::~UdpMulticastReceiverSocket() {
  DOZLogging::LogDebug(logger_.SubEntry() << "Closing socket");
  CloseHandle();
}

long UdpMulticastReceiverSocket::Receive(unsigned char* buffer, unsigned long size,
                                         UdpMulticastInfo* info) const {
  if (buffer == nullptr) {
    DOZLogging::LogError(logger_.SubEntry() << "Null pointer error receive for buffer");
    return -1;
  }
  if (size == 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Invalid buffer size");
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = handle_.load();
  if (handle < 0 || closeHelper_->Poll(-1) <= 0) {
    return -1;
  }
  sockaddr_in6 sender = {};
  socklen_t senderLength = sizeof(sender);
  long result;
  do {
    result = recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    const int error = errno;
    DOZLogging::LogError(logger_.SubEntry() << "Receiving UDP multicast failed.  " << SystemErrorText(error));
    return result;
  }
  if (info != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    info->address = inet_ntop(AF_INET6, &sender.sin6_addr, text, sizeof(text)) != nullptr ? text : "";
  }
  return result;
}

void UdpMulticastReceiverSocket::Close() { CloseHandle(); }

std::string UdpMulticastReceiverSocket::GetNetworkInterface() { return interfaceName_; }

void UdpMulticastReceiverSocket::CloseHandle() {
  const int handle = handle_.exchange(-1);
  if (handle < 0) {
    return;
  }
  // The pipe first: the waiter must see the close, not take the shut-down for a datagram.
  closeHelper_->SocketClosed();
  // An unconnected datagram socket reports ENOTCONN, yet the shut-down is done and wakes pollers.
  if (shutdown(handle, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    DOZLogging::LogError(logger_.SubEntry() << "Connection shutdown failed");
  }
  std::unique_lock<std::shared_mutex> lock(handleMutex_);
  close(handle);
}

void UdpMulticastReceiverSocket::LogSystemError(const std::string& text) const {
  const int error = errno;
  const char* separator = (!text.empty() && text.back() == ' ') ? "" : " ";
  DOZLogging::LogError(logger_.SubEntry() << text << separator << SystemErrorText(error));
}

}  // namespace brimor_socket
