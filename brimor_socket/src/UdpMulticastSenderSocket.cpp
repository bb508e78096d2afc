/*
 * Sends IPv6 UDP multicast datagrams out of a named interface. SetUp opens the socket through
 * handle_, sets the hop limit, turns loopback off, picks the outgoing interface and builds
 * address_. It then binds to that address when one is given and joins the group. The constructor
 * applies an optional priority afterwards and closes the handle on any failure. Send writes each
 * datagram to address_ while holding handle_.Mutex() shared, and it checks handle_.Get() for a
 * negative value first.
 */
#include "UdpMulticastSenderSocket.h"

#include <cerrno>
#include <cstring>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "DOZLogging.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

namespace {

// VLAN priorities (PCP) run from 0 to 7; higher socket priorities take the highest.
constexpr int kHighestVlanPriority = 7;

}  // namespace

UdpMulticastSenderSocket::UdpMulticastSenderSocket(unsigned short port, const std::string& address,
                                                   const std::string& group, const std::string& interfaceName,
                                                   int priority)
    : handle_("UdpMulticastSenderSocket"), address_{}, membership_{}, interfaceName_(interfaceName) {
  // A negative priority keeps the kernel's default and skips SetPriority.
  if (!SetUp(port, address, group) || (priority >= 0 && !SetPriority(priority))) {
    handle_.Close();
  }
}

UdpMulticastSenderSocket::~UdpMulticastSenderSocket() {
  DOZLogging::LogDebug(handle_.Logger().SubEntry() << "Closing server socket");
  handle_.Close();
}

bool UdpMulticastSenderSocket::SetUp(unsigned short port, const std::string& address,
                                     const std::string& group) {
  if (!handle_.Open("Error in setting socket option SO_REUSEADDR, Error: ")) {
    return false;
  }
  // Hop limit and outgoing interface are worth a log line only: the kernel's defaults still work on the
  // link.
  handle_.SetOption(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255,
                    "Error in setting socket option IPV6_MULTICAST_HOPS, Error:");
  // With loopback off, receivers on this host do not get the datagrams; failing to set this option
  // ends the setup.
  if (!handle_.SetOption(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0,
                         "Error in setting socket option IPV6_MULTICAST_LOOP, Error: ")) {
    return false;
  }
  const unsigned int index = if_nametoindex(interfaceName_.c_str());
  handle_.SetOption(IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index),
                    "Error in setting socket option IPV6_MULTICAST_IF, Error:");
  // address_ is built with the interface index as its scope, and it is also the destination that
  // Send uses.
  if (!handle_.MakeAddress(port, address, index, &address_)) {
    return false;
  }
  // With an empty address no bind is done, and the kernel picks the source when the first datagram
  // is sent.
  if (!address.empty() && !handle_.Bind(address_)) {
    return false;
  }
  return handle_.Join(group, index, &membership_);
}

bool UdpMulticastSenderSocket::SetPriority(int priority) {
  DOZLogging::LogVerbose(handle_.Logger().SubEntry() << "Setting UDP multicast priority to value " << priority
                                                     << " for interface " << interfaceName_);
  // A failure here is the only case that makes SetPriority return false.
  if (!handle_.SetOption(SOL_SOCKET, SO_PRIORITY, priority,
                         "Error in setting socket option SO_PRIORITY. Error: ")) {
    return false;
  }
  // Without this mapping a VLAN interface would send the datagrams with VLAN priority 0 whatever the
  // socket priority. On an interface that is no VLAN the request fails; that is worth a log line only.
  vlan_ioctl_args request = {};
  request.cmd = SET_VLAN_EGRESS_PRIORITY_CMD;
  // At most size - 1 bytes are copied into the zeroed request, so the name stays NUL-terminated.
  std::strncpy(request.device1, interfaceName_.c_str(), sizeof(request.device1) - 1);
  request.u.skb_priority = static_cast<unsigned int>(priority);
  // The value is clamped to the highest PCP: priority 5 maps to 5, and priority 10 maps to 7.
  request.vlan_qos = static_cast<short>(priority < kHighestVlanPriority ? priority : kHighestVlanPriority);
  if (ioctl(handle_.Get(), SIOCSIFVLAN, &request) != 0) {
    handle_.LogSystemError("Error in socket priority. Error: ");
  }
  return true;
}

long UdpMulticastSenderSocket::Send(const unsigned char* data, unsigned long length) {
  if (data == nullptr) {
    DOZLogging::LogError(handle_.Logger().SubEntry() << "Null pointer error for source data");
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(handle_.Mutex());
  const int handle = handle_.Get();
  long result = -1;
  // errno is preset so that a closed handle is logged as a bad descriptor.
  errno = EBADF;
  if (handle >= 0) {
    do {
      // MSG_NOSIGNAL keeps a send error from raising SIGPIPE, and EINTR is retried.
      result = sendto(handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                      sizeof(address_));
    } while (result < 0 && errno == EINTR);
  }
  if (result < 0) {
    handle_.LogSystemError("Sending UDP multicast failed. Error: ");
  }
  return result;
}

void UdpMulticastSenderSocket::Close() { handle_.Close(); }

std::string UdpMulticastSenderSocket::GetNetworkInterface() { return interfaceName_; }

}  // namespace brimor_socket
