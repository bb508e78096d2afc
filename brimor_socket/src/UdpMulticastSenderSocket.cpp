#include "UdpMulticastSenderSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

namespace {

// VLAN priorities (PCP) run from 0 to 7; higher socket priorities take the highest.
constexpr int kHighestVlanPriority = 7;

}  // namespace

UdpMulticastSenderSocket::UdpMulticastSenderSocket(unsigned short port, const std::string& address,
                                                   const std::string& group, const std::string& interfaceName,
                                                   int priority)
    : handle_(-1),
      logger_("UdpMulticastSenderSocket", ": "),
      address_{},
      membership_{},
      interfaceName_(interfaceName) {
  const int handle = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (handle < 0) {
    LogSystemError("Socket creation failed");
    return;
  }
  handle_ = handle;
  const int enable = 1;
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable)) != 0) {
    LogSystemError("Error in setting socket option SO_REUSEADDR, Error: ");
    CloseHandle();
    return;
  }
  const int hops = 255;
  if (setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0) {
    LogSystemError("Error in setting socket option IPV6_MULTICAST_HOPS, Error:");
  }
  const int loop = 0;
  if (setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof(loop)) != 0) {
    LogSystemError("Error in setting socket option IPV6_MULTICAST_LOOP, Error: ");
    CloseHandle();
    return;
  }
  const unsigned int index = if_nametoindex(interfaceName.c_str());
  address_.sin6_family = AF_INET6;
  address_.sin6_port = htons(port);
  address_.sin6_addr = in6addr_any;
  address_.sin6_scope_id = index;
  if (setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0) {
    LogSystemError("Error in setting socket option IPV6_MULTICAST_IF, Error:");
  }
  if (!address.empty()) {
    if (inet_pton(AF_INET6, address.c_str(), &address_.sin6_addr) != 1) {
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
  if (priority >= 0) {
    SetPriority(priority);
  }
}

UdpMulticastSenderSocket::~UdpMulticastSenderSocket() {
  DOZLogging::LogDebug(logger_.SubEntry() << "Closing server socket");
  CloseHandle();
}

void UdpMulticastSenderSocket::SetPriority(int priority) {
  DOZLogging::LogVerbose(logger_.SubEntry() << "Setting UDP multicast priority to value " << priority
                                            << " for interface " << interfaceName_);
  const int handle = handle_.load();
  if (setsockopt(handle, SOL_SOCKET, SO_PRIORITY, &priority, sizeof(priority)) != 0) {
    LogSystemError("Error in setting socket option SO_PRIORITY. Error: ");
    CloseHandle();
    return;
  }
  // Without this mapping a VLAN interface would send the datagrams with VLAN priority 0 whatever the
  // socket priority. On an interface that is no VLAN the request fails; that is worth a log line only.
  vlan_ioctl_args request = {};
  request.cmd = SET_VLAN_EGRESS_PRIORITY_CMD;
  std::strncpy(request.device1, interfaceName_.c_str(), sizeof(request.device1) - 1);
  request.u.skb_priority = static_cast<unsigned int>(priority);
  request.vlan_qos = static_cast<short>(priority < kHighestVlanPriority ? priority : kHighestVlanPriority);
  if (ioctl(handle, SIOCSIFVLAN, &request) != 0) {
    LogSystemError("Error in socket priority. Error: ");
  }
}

long UdpMulticastSenderSocket::Send(const unsigned char* data, unsigned long length) {
  if (data == nullptr) {
    DOZLogging::LogError(logger_.SubEntry() << "Null pointer error for source data");
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = handle_.load();
  long result = -1;
  errno = EBADF;
  if (handle >= 0) {
    do {
      result = sendto(handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                      sizeof(address_));
    } while (result < 0 && errno == EINTR);
  }
  if (result < 0) {
    LogSystemError("Sending UDP multicast failed. Error: ");
  }
  return result;
}

void UdpMulticastSenderSocket::Close() { CloseHandle(); }

std::string UdpMulticastSenderSocket::GetNetworkInterface() { return interfaceName_; }

void UdpMulticastSenderSocket::CloseHandle() {
  const int handle = handle_.exchange(-1);
  if (handle < 0) {
    return;
  }
  // An unconnected datagram socket reports ENOTCONN, yet the shut-down is done.
  if (shutdown(handle, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    DOZLogging::LogError(logger_.SubEntry() << "Connection shutdown failed");
  }
  std::unique_lock<std::shared_mutex> lock(handleMutex_);
  close(handle);
}

void UdpMulticastSenderSocket::LogSystemError(const std::string& text) const {
  const int error = errno;
  const char* separator = (!text.empty() && text.back() == ' ') ? "" : " ";
  DOZLogging::LogError(logger_.SubEntry() << text << separator << SystemErrorText(error));
}

}  // namespace brimor_socket
