/*
 * Receives IPv6 UDP multicast datagrams on a named interface. The constructor opens the socket
 * through handle_, builds closeHelper_ on its descriptor, then binds to the given address and
 * joins the group; any failure closes the handle. Receive holds handle_.Mutex() shared and waits
 * in closeHelper_->Poll before reading. Close and the destructor both hand closeHelper_ to
 * handle_.Close.
 */
#include "UdpMulticastReceiverSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

#include "DOZLogging.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

UdpMulticastReceiverSocket::UdpMulticastReceiverSocket(unsigned short port, const std::string& address,
                                                       const std::string& group,
                                                       const std::string& interfaceName)
    : handle_("UdpMulticastReceiverSocket"), address_{}, membership_{}, interfaceName_(interfaceName) {
  const bool opened = handle_.Open("Error in setting socket option SO_REUSEADDR. Error: ");
  // closeHelper_ is built even when Open failed, so Receive can dereference it without a check.
  closeHelper_ = std::make_unique<SocketCloseHelper>(handle_.Get());
  if (!opened || !SetUp(port, address, group)) {
    handle_.Close(closeHelper_.get());
  }
}

UdpMulticastReceiverSocket::~UdpMulticastReceiverSocket() {
  DOZLogging::LogDebug(handle_.Logger().SubEntry() << "Closing socket");
  handle_.Close(closeHelper_.get());
}

bool UdpMulticastReceiverSocket::SetUp(unsigned short port, const std::string& address,
                                       const std::string& group) {
  const unsigned int index = if_nametoindex(interfaceName_.c_str());
  // SetUp stops at the first failing step; the same interface index serves as the address scope
  // and as the membership's interface.
  return handle_.MakeAddress(port, address, index, &address_) && handle_.Bind(address_) &&
         handle_.Join(group, index, &membership_);
}

long UdpMulticastReceiverSocket::Receive(unsigned char* buffer, unsigned long size,
                                         UdpMulticastInfo* info) const {
  if (buffer == nullptr) {
    DOZLogging::LogError(handle_.Logger().SubEntry() << "Null pointer error receive for buffer");
    return -1;
  }
  if (size == 0) {
    DOZLogging::LogError(handle_.Logger().SubEntry() << "Invalid buffer size");
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(handle_.Mutex());
  const int handle = handle_.Get();
  // Poll(-1) waits without a time limit; a result of 0 or less returns -1 without a log line.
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
    // errno is saved at once because the logging call may change it.
    const int error = errno;
    DOZLogging::LogError(handle_.Logger().SubEntry()
                         << "Receiving UDP multicast failed.  " << SystemErrorText(error));
    return result;
  }
  if (info != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    // The sender address is filled in only on success; an address that inet_ntop cannot format
    // gives an empty string.
    info->address = inet_ntop(AF_INET6, &sender.sin6_addr, text, sizeof(text)) != nullptr ? text : "";
  }
  return result;
}

void UdpMulticastReceiverSocket::Close() { handle_.Close(closeHelper_.get()); }

std::string UdpMulticastReceiverSocket::GetNetworkInterface() { return interfaceName_; }

}  // namespace brimor_socket
