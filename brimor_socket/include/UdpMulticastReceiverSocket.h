// Receives the datagrams sent to an IPv6 multicast group on one interface.
#ifndef BRIMOR_SOCKET_UDP_MULTICAST_RECEIVER_SOCKET_H
#define BRIMOR_SOCKET_UDP_MULTICAST_RECEIVER_SOCKET_H

#include <memory>
#include <netinet/in.h>
#include <string>

#include "MulticastHandle.h"
#include "SocketCloseHelper.h"
#include "UdpMulticastSocketIf.h"

namespace brimor_socket {

class UdpMulticastReceiverSocket : public UdpMulticastSocketIf {
 public:
  // Binds to `address` (the unspecified address when empty) and `port` on `interfaceName` and joins
  // `group` there. Every failed step is logged; one that leaves the socket unusable closes it, so that
  // Receive returns -1.
  UdpMulticastReceiverSocket(unsigned short port, const std::string& address, const std::string& group,
                             const std::string& interfaceName);
  ~UdpMulticastReceiverSocket() override;
  UdpMulticastReceiverSocket(const UdpMulticastReceiverSocket&) = delete;
  UdpMulticastReceiverSocket& operator=(const UdpMulticastReceiverSocket&) = delete;

  // Waits without limit for one datagram and receives it, cut to `size` bytes; fills `info` (if given)
  // with the sender's address. Returns the byte count, or -1 on a null buffer, a size of 0, an error, or
  // when Close ended the wait. One thread at a time.
  long Receive(unsigned char* buffer, unsigned long size, UdpMulticastInfo* info) const override;
  // Closes the socket and releases a Receive waiting on another thread. Any thread.
  void Close() override;
  std::string GetNetworkInterface() override;

 private:
  // Bind and join; false at the first step that fails (logged).
  bool SetUp(unsigned short port, const std::string& address, const std::string& group);

  MulticastHandle handle_;
  sockaddr_in6 address_;
  ipv6_mreq membership_;
  const std::string interfaceName_;
  std::unique_ptr<SocketCloseHelper> closeHelper_;  // wakes a waiting Receive on Close
};

}  // namespace brimor_socket

#endif
