/*
 * Owns one IPv6 UDP socket for receiving multicast. Open creates it with SO_REUSEADDR, MakeAddress
 * fills a sockaddr_in6 for Bind, and Join adds a group membership on an interface index. The
 * descriptor lives in the atomic handle_, which Close swaps to -1 so that only one caller closes
 * it. Close takes mutex_ exclusively before close(), so it waits for every holder of that mutex to
 * let go before the descriptor number is released. Each failure is logged with errno's number and
 * text through LogSystemError and reported as false.
 */
#include "MulticastHandle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"
#include "SocketCloseHelper.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

namespace {

// Both texts end in a space, so LogSystemError adds no separator. kBindError also reports an
// unparsable address in MakeAddress.
const std::string kBindError = "Error when binding socket. Error: ";
const std::string kMembershipError = "Error in setting socket option IPV6_ADD_MEMBERSHIP. Error: ";

}  // namespace

MulticastHandle::MulticastHandle(const std::string& name) : logger_(name, ": ") {}

MulticastHandle::~MulticastHandle() { Close(); }

// If SO_REUSEADDR cannot be set, the socket stays in handle_ and is closed by Close or the
// destructor.
bool MulticastHandle::Open(const std::string& reuseErrorText) {
  const int handle = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (handle < 0) {
    LogSystemError("Socket creation failed");
    return false;
  }
  handle_ = handle;
  return SetOption(SOL_SOCKET, SO_REUSEADDR, 1, reuseErrorText);
}

bool MulticastHandle::SetOption(int level, int option, int value, const std::string& errorText) {
  if (setsockopt(handle_.load(), level, option, &value, sizeof(value)) != 0) {
    LogSystemError(errorText);
    return false;
  }
  return true;
}

// With an empty `address` the socket binds to every local address (in6addr_any). `index` goes into
// the scope id.
bool MulticastHandle::MakeAddress(unsigned short port, const std::string& address, unsigned int index,
                                  sockaddr_in6* result) {
  *result = {};
  result->sin6_family = AF_INET6;
  result->sin6_port = htons(port);
  result->sin6_addr = in6addr_any;
  result->sin6_scope_id = index;
  if (!address.empty() && inet_pton(AF_INET6, address.c_str(), &result->sin6_addr) != 1) {
    // inet_pton returns 0 for unparsable text without setting errno, so EINVAL is set to give the
    // log a meaningful error.
    errno = EINVAL;
    LogSystemError(kBindError);
    return false;
  }
  return true;
}

bool MulticastHandle::Bind(const sockaddr_in6& address) {
  if (bind(handle_.load(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    LogSystemError(kBindError);
    return false;
  }
  return true;
}

// `index` names the interface on which the group is joined. `membership` is left filled for the
// caller.
bool MulticastHandle::Join(const std::string& group, unsigned int index, ipv6_mreq* membership) {
  *membership = {};
  membership->ipv6mr_interface = index;
  if (inet_pton(AF_INET6, group.c_str(), &membership->ipv6mr_multiaddr) != 1) {
    errno = EINVAL;
    LogSystemError(kMembershipError);
    return false;
  }
  if (setsockopt(handle_.load(), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, membership, sizeof(*membership)) != 0) {
    LogSystemError(kMembershipError);
    return false;
  }
  return true;
}

void MulticastHandle::Close(SocketCloseHelper* wakeFirst) {
  // The exchange makes Close idempotent: a second or concurrent call sees -1 and returns at once.
  const int handle = handle_.exchange(-1);
  if (handle < 0) {
    return;
  }
  // The helper is signalled before the shutdown, so a thread in its Poll takes the wake-up as a
  // close (-1) rather than as data.
  if (wakeFirst != nullptr) {
    wakeFirst->SocketClosed();
  }
  // An unconnected datagram socket reports ENOTCONN, yet the shut-down is done and wakes pollers.
  if (shutdown(handle, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    DOZLogging::LogError(logger_.SubEntry() << "Connection shutdown failed");
  }
  // Taken exclusively so that no holder of mutex_ can still be using the number when close() frees
  // it for reuse.
  std::unique_lock<std::shared_mutex> lock(mutex_);
  close(handle);
}

void MulticastHandle::LogSystemError(const std::string& text) const {
  // errno is copied first because building the log entry may change it.
  const int error = errno;
  // For example, "Socket creation failed" gets a space before the error, while kBindError, which
  // ends in a space, gets none.
  const char* separator = (!text.empty() && text.back() == ' ') ? "" : " ";
  DOZLogging::LogError(logger_.SubEntry() << text << separator << SystemErrorText(error));
}

}  // namespace brimor_socket
