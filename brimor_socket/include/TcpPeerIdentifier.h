// Finds the local process at the other end of a TCP connection. The peer's own socket is the one whose
// source is the peer address and whose destination is our local address: the kernel's socket diagnostics
// (netlink sock_diag) report its inode and owner, and /proc tells which process holds that inode.
#ifndef BRIMOR_SOCKET_TCP_PEER_IDENTIFIER_H
#define BRIMOR_SOCKET_TCP_PEER_IDENTIFIER_H

#include <cstddef>
#include <cstdint>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "DOZSubLogger.h"

namespace brimor_socket {

class TcpPeerIdentifier {
 public:
  // Every message starts with `logPrefix` (the owning communicator's prefix).
  explicit TcpPeerIdentifier(std::string logPrefix);

  // Identifies the process owning the socket `peer` -> `local`. Returns 0 and fills `out`, or 1 when the
  // netlink socket fails, no or several matching sockets exist, or no process holds the socket. IPv4
  // addresses are given in their IPv4-mapped IPv6 form. Thread-safe.
  int IdentifyConnectionClientFull(ucred* out, const sockaddr_in6& peer, const sockaddr_in6& local) const;

  // One SOCK_DIAG_BY_FAMILY dump request for TCP sockets from `source` to `destination` in the established,
  // SYN-sent or SYN-received state. `family` AF_INET takes the IPv4 part of IPv4-mapped addresses.
  bool SendSockdiagRequest(int fd, const sockaddr_in6& source, const sockaddr_in6& destination,
                           uint8_t family = AF_INET6) const;
  long ReceiveSockdiagMessage(int fd, char* buffer, size_t size) const;
  // Collects the replies until NLMSG_DONE; true with the one matching socket's owner and inode.
  bool GetSocketDiagnostic(int fd, unsigned& uid, unsigned& inode) const;
  bool EvaluateDiagnosticMessage(const nlmsghdr* message, unsigned& uid, unsigned& inode) const;
  // First process (other than this one) whose open files include `target`; with `uid` not 0 only the
  // processes owned by `uid` are examined. -1 if none.
  int FindProcessWithFileOpen(const std::string& target, unsigned uid) const;
  bool HasProcessFileOpen(int pid, const std::string& target) const;
  // Real group ID of `pid`, 0 if it cannot be read (for instance because the process has exited).
  unsigned GetGidFromPid(int pid) const;

 private:
  bool QueryPeerSocket(int fd, const sockaddr_in6& peer, const sockaddr_in6& local, uint8_t family,
                       unsigned& uid, unsigned& inode) const;

  doz_logging::DOZSubLogger logger_;
};

}  // namespace brimor_socket

#endif
