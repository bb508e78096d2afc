// Datagram sockets of one IPv6 multicast group on one network interface.
#ifndef BRIMOR_SOCKET_UDP_MULTICAST_SOCKET_IF_H
#define BRIMOR_SOCKET_UDP_MULTICAST_SOCKET_IF_H

#include <string>

namespace brimor_socket {

// Filled by Receive: where a datagram came from.
struct UdpMulticastInfo {
  std::string address;  // the sender's IPv6 address as inet_ntop writes it
};

class UdpMulticastSocketIf {
 public:
  virtual ~UdpMulticastSocketIf() = default;

  // Sends `length` bytes as one datagram; the byte count, or -1. This base sends nothing and returns -1.
  virtual long Send(const unsigned char* data, unsigned long length) {
    (void)data;
    (void)length;
    return -1;
  }
  // Receives one datagram into `buffer` (cut to `size` bytes); the byte count, or -1. This base receives
  // nothing and returns -1.
  virtual long Receive(unsigned char* buffer, unsigned long size, UdpMulticastInfo* info) const {
    (void)buffer;
    (void)size;
    (void)info;
    return -1;
  }
  // Closes the socket; every later call fails.
  virtual void Close() = 0;
  // The interface name given at construction.
  virtual std::string GetNetworkInterface() = 0;
};

}  // namespace brimor_socket

#endif
