// Sends datagrams to an IPv6 multicast group on one interface, optionally at a socket priority that the
// interface's VLAN layer maps to a VLAN priority on egress.
#ifndef BRIMOR_SOCKET_UDP_MULTICAST_SENDER_SOCKET_H
#define BRIMOR_SOCKET_UDP_MULTICAST_SENDER_SOCKET_H

#include <netinet/in.h>
#include <string>

#include "MulticastHandle.h"
#include "UdpMulticastSocketIf.h"

namespace brimor_socket {

class UdpMulticastSenderSocket : public UdpMulticastSocketIf {
 public:
  // `address` and `port` are both the bound address (skipped when `address` is empty) and the destination
  // of every datagram; `group` is joined on `interfaceName`. Own datagrams are not looped back. A
  // `priority` >= 0 sets SO_PRIORITY and asks the interface's VLAN layer to map that priority on egress
  // (a failure of the mapping is logged only); below 0 the socket priority is left alone. Every failed
  // step is logged; a failure that leaves the socket unusable closes it, so that Send returns -1.
  UdpMulticastSenderSocket(unsigned short port, const std::string& address, const std::string& group,
                           const std::string& interfaceName, int priority);
  ~UdpMulticastSenderSocket() override;
  UdpMulticastSenderSocket(const UdpMulticastSenderSocket&) = delete;
  UdpMulticastSenderSocket& operator=(const UdpMulticastSenderSocket&) = delete;

  // One sendto of the whole buffer; its result. Null data: -1. One thread at a time.
  long Send(const unsigned char* data, unsigned long length) override;
  // Any thread.
  void Close() override;
  std::string GetNetworkInterface() override;

 private:
  // The steps up to the joined group; false at the first that fails (logged).
  bool SetUp(unsigned short port, const std::string& address, const std::string& group);
  // False when SO_PRIORITY cannot be set; a VLAN mapping that fails is logged only.
  bool SetPriority(int priority);

  MulticastHandle handle_;
  sockaddr_in6 address_;
  ipv6_mreq membership_;
  const std::string interfaceName_;
};

}  // namespace brimor_socket

#endif
