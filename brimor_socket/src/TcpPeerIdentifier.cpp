/*
 * Finds the local process at the other end of a TCP connection. It sends a sock_diag netlink dump
 * request for TCP sockets whose source is the peer's address and whose destination is our local
 * one, and takes the matching socket's inode and owning uid from the reply. It then scans /proc
 * for a process other than this one whose descriptor links to "socket:[inode]", and reads that
 * process's group from /proc/<pid>/status. IdentifyConnectionClientFull writes pid, uid and gid
 * into the ucred and returns 0, or returns 1 when no single socket or no process is found.
 */
#include "TcpPeerIdentifier.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DOZLogging.h"

namespace brimor_socket {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

namespace {

// Logs "enter <name>" and "exit <name>" around a function at verbose level.
class Trace {
 public:
  // Keeps a reference to the logger, so a Trace must not outlive it; each is a local of one
  // method.
  Trace(const DOZSubLogger& logger, const char* name) : logger_(logger), name_(name) {
    DOZLogging::LogVerbose(logger_.SubEntry() << "enter " << name_);
  }
  ~Trace() { DOZLogging::LogVerbose(logger_.SubEntry() << "exit " << name_); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  const DOZSubLogger& logger_;
  const char* name_;
};

// Gives "?" when the address cannot be converted.
std::string AddressText(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof(text)) == nullptr) {
    return "?";
  }
  return text;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

constexpr uint32_t kTcpStates = (1U << 1) | (1U << 2) | (1U << 3);  // established, SYN-sent, SYN-received
// Room for a whole dump datagram; a smaller buffer would silently cut off further matches.
constexpr size_t kReceiveBufferSize = 8192;

}  // namespace

TcpPeerIdentifier::TcpPeerIdentifier(std::string logPrefix) : logger_(std::move(logPrefix), "") {}

int TcpPeerIdentifier::IdentifyConnectionClientFull(ucred* out, const sockaddr_in6& peer,
                                                    const sockaddr_in6& local) const {
  Trace trace(logger_, "IdentifyConnectionClientFull");
  // An IPv4 peer's own socket is normally an IPv4 socket; it may also be an IPv6 socket that connected to
  // a mapped address, so both tables are asked in turn.
  std::vector<uint8_t> families = {AF_INET6};
  if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&local.sin6_addr)) {
    families = {AF_INET, AF_INET6};
  }
  unsigned uid = 0;
  unsigned inode = 0;
  bool found = false;
  const char* error = nullptr;
  // Each family gets its own netlink socket, and the loop stops at the first family with a match.
  // `error` keeps the last failure for the log.
  for (const uint8_t family : families) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
      error = "could not open netlink socket";
      break;
    }
    // The peer is passed as source and the local address as destination, because the request
    // describes the peer's own socket.
    if (!SendSockdiagRequest(fd, peer, local, family)) {
      error = "could not send SockDiagMessage";
    } else if (!GetSocketDiagnostic(fd, uid, inode)) {
      error = "GetSocketDiagnostic failed";
    } else {
      found = true;
    }
    close(fd);
    if (found) break;
  }
  if (!found) {
    DOZLogging::LogError(logger_.SubEntry() << error);
    return 1;
  }
  // For example, inode 12345 gives "socket:[12345]", the text of a /proc/<pid>/fd link to that
  // socket.
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  const int pid = FindProcessWithFileOpen(target, uid);
  if (pid == -1) {
    DOZLogging::LogError(logger_.SubEntry() << "Could not find process with file open");
    return 1;
  }
  // The group is 0 when the status file cannot be read or has no Gid line.
  const unsigned gid = GetGidFromPid(pid);
  DOZLogging::LogDebug(logger_.SubEntry() << "PID: " << pid << " UID: " << uid << " GID: " << gid);
  out->pid = pid;
  out->uid = uid;
  out->gid = gid;
  return 0;
}

bool TcpPeerIdentifier::SendSockdiagRequest(int fd, const sockaddr_in6& source,
                                            const sockaddr_in6& destination, uint8_t family) const {
  Trace trace(logger_, "SendSockdiagRequest");
  DOZLogging::LogVerbose(logger_.SubEntry() << "source address: " << AddressText(source)
                                            << " port: " << ntohs(source.sin6_port));
  DOZLogging::LogVerbose(logger_.SubEntry() << "destination address: " << AddressText(destination)
                                            << " port: " << ntohs(destination.sin6_port));
  nlmsghdr header = {};
  inet_diag_req_v2 request = {};
  // The header and the request are sent as two iovec parts; nlmsg_len covers both.
  header.nlmsg_len = sizeof(header) + sizeof(request);
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.sdiag_family = family;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = kTcpStates;
  request.id.idiag_sport = source.sin6_port;
  // The ports stay in network byte order, as sin6_port holds them.
  request.id.idiag_dport = destination.sin6_port;
  if (family == AF_INET) {
    // The IPv4 table takes only the last four bytes of each mapped address, which are the IPv4
    // address itself.
    std::memcpy(request.id.idiag_src, &source.sin6_addr.s6_addr[12], 4);
    std::memcpy(request.id.idiag_dst, &destination.sin6_addr.s6_addr[12], 4);
  } else {
    std::memcpy(request.id.idiag_src, source.sin6_addr.s6_addr, 16);
    std::memcpy(request.id.idiag_dst, destination.sin6_addr.s6_addr, 16);
  }
  sockaddr_nl kernel = {};
  // A zero nl_pid addresses the kernel.
  kernel.nl_family = AF_NETLINK;
  iovec parts[2] = {{&header, sizeof(header)}, {&request, sizeof(request)}};
  msghdr message = {};
  message.msg_name = &kernel;
  message.msg_namelen = sizeof(kernel);
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "cannot send netlink sock_diag message");
    return false;
  }
  return true;
}

long TcpPeerIdentifier::ReceiveSockdiagMessage(int fd, char* buffer, size_t size) const {
  Trace trace(logger_, "ReceiveSockdiagMessage");
  sockaddr_nl kernel = {};
  iovec part = {buffer, size};
  msghdr message = {};
  message.msg_name = &kernel;
  message.msg_namelen = sizeof(kernel);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t received;
  do {
    // Blocks until a datagram arrives. It returns its length, or -1 once EINTR has been retried
    // away.
    received = recvmsg(fd, &message, 0);
  } while (received < 0 && errno == EINTR);
  return received;
}

bool TcpPeerIdentifier::GetSocketDiagnostic(int fd, unsigned& uid, unsigned& inode) const {
  Trace trace(logger_, "GetSocketDiagnostic");
  unsigned foundInode = 0;
  unsigned foundUid = 0;
  // A vector of nlmsghdr gives the buffer the headers' alignment; 8192 / 16 gives 512 headers,
  // 8192 bytes.
  std::vector<nlmsghdr> storage(kReceiveBufferSize / sizeof(nlmsghdr));  // aligned for the headers
  char* buffer = reinterpret_cast<char*>(storage.data());
  bool done = false;
  // Reads datagram after datagram until NLMSG_DONE or NLMSG_ERROR, or until a receive returns 0 or
  // fails.
  while (!done) {
    const long received = ReceiveSockdiagMessage(fd, buffer, kReceiveBufferSize);
    if (received <= 0) break;
    long left = received;
    const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer);
    if (left >= static_cast<long>(sizeof(nlmsghdr))) {
      DOZLogging::LogVerbose(logger_.SubEntry() << "nlmsghdr->nlmsg_len: " << message->nlmsg_len
                                                << " nlmsghdr->nlmsg_type: " << message->nlmsg_type
                                                << " nlmsghdr->nlmsg_flags: " << message->nlmsg_flags
                                                << " nlmsghdr->nlmsg_seq: " << message->nlmsg_seq
                                                << " nlmsghdr->nlmsg_pid: " << message->nlmsg_pid);
    }
    // Stops at a datagram's end, at a remainder too short for a header, or at a message that
    // claims more bytes than remain.
    while (!done && left >= static_cast<long>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr) &&
           static_cast<long>(message->nlmsg_len) <= left) {
      switch (message->nlmsg_type) {
        case SOCK_DIAG_BY_FAMILY:
          DOZLogging::LogDebug(logger_.SubEntry() << "messagetype SOCK_DIAG_BY_FAMILY");
          if (!EvaluateDiagnosticMessage(message, foundUid, foundInode)) {
            // A second match ends the search at once, with the rest of the dump left unread; the
            // caller then closes the socket.
            return false;
          }
          break;
        case NLMSG_DONE:
          DOZLogging::LogDebug(logger_.SubEntry() << "messagetype NLMSG_DONE");
          done = true;
          break;
        case NLMSG_ERROR:
          // The kernel ends a failed dump with this message alone; waiting for NLMSG_DONE would block.
          DOZLogging::LogInfo(logger_.SubEntry() << "netlink error message");
          done = true;
          break;
        default:
          DOZLogging::LogInfo(logger_.SubEntry() << "unexpected netlink message type");
          break;
      }
      // NLMSG_ALIGN rounds up to a multiple of 4; for example, a 70-byte message advances 72
      // bytes.
      const long step = static_cast<long>(NLMSG_ALIGN(message->nlmsg_len));
      left -= step;
      message = reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(message) + step);
    }
  }
  // No socket found is a failure even when the dump ended normally.
  if (foundInode == 0) {
    return false;
  }
  DOZLogging::LogDebug(logger_.SubEntry()
                       << "GetSocketDiagnostic: found inode: " << foundInode << " uid: " << foundUid);
  uid = foundUid;
  inode = foundInode;
  return true;
}

bool TcpPeerIdentifier::EvaluateDiagnosticMessage(const nlmsghdr* message, unsigned& uid,
                                                  unsigned& inode) const {
  Trace trace(logger_, "EvaluateDiagnosticMessage");
  // A message shorter than a header plus inet_diag_msg is skipped, not treated as an error.
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return true;  // too short to describe a socket
  }
  inet_diag_msg diagnostic;
  // Copied out so that a message body that is not suitably aligned is never read in place.
  std::memcpy(&diagnostic, NLMSG_DATA(message), sizeof(diagnostic));
  // Sockets with inode 0 are ignored and never count as a match.
  if (diagnostic.idiag_inode == 0) {
    return true;
  }
  // A second socket with an inode makes the answer ambiguous, so the whole lookup fails.
  if (inode != 0) {
    DOZLogging::LogError(logger_.SubEntry() << "socket diagnostic returned multiple matches");
    return false;
  }
  inode = diagnostic.idiag_inode;
  uid = diagnostic.idiag_uid;
  return true;
}

int TcpPeerIdentifier::FindProcessWithFileOpen(const std::string& target, unsigned uid) const {
  Trace trace(logger_, "FindProcessWithFileOpen");
  // Computed once per process.
  static const long ownPid = getpid();
  DirPtr proc(opendir("/proc/"));
  if (!proc) {
    return -1;
  }
  while (const dirent* entry = readdir(proc.get())) {
    // Only directories are searched, and names that do not parse as a number give 0 and are
    // skipped. This process is excluded, so a connection it made to itself is never matched.
    if (entry->d_type != DT_DIR) continue;
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid == 0 || pid == ownPid) continue;
    // A non-zero uid limits the search to processes owned by that user; for uid 0 every process is
    // searched.
    if (uid != 0) {
      struct stat status = {};
      if (stat((std::string("/proc/") + entry->d_name).c_str(), &status) != 0 || status.st_uid != uid) {
        continue;
      }
    }
    if (HasProcessFileOpen(static_cast<int>(pid), target)) {
      DOZLogging::LogDebug(logger_.SubEntry() << "FindProcessWithFileOpen: found pid: " << pid);
      return static_cast<int>(pid);
    }
  }
  return -1;
}

bool TcpPeerIdentifier::HasProcessFileOpen(int pid, const std::string& target) const {
  Trace trace(logger_, "HasProcessFileOpen");
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd/";
  DirPtr fds(opendir(directory.c_str()));
  if (!fds) {
    return false;
  }
  while (const dirent* entry = readdir(fds.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string link = directory + entry->d_name;
    char text[63];
    // readlink writes no terminating NUL, so the returned length bounds every use of `text`.
    const ssize_t length = readlink(link.c_str(), text, sizeof(text));
    if (length == -1) {
      DOZLogging::LogInfo(logger_.SubEntry() << "readlink() failed. path: " << link);
      continue;
    }
    if (length < 1 || length > static_cast<ssize_t>(sizeof(text))) {
      DOZLogging::LogInfo(logger_.SubEntry() << "unexpected readlink() result. path: " << link
                                             << " result: " << static_cast<long>(length));
      continue;
    }
    // Matches only when the link text has exactly the target's length and bytes.
    if (target.compare(0, std::string::npos, text, static_cast<size_t>(length)) == 0) {
      return true;
    }
  }
  return false;
}

unsigned TcpPeerIdentifier::GetGidFromPid(int pid) const {
  Trace trace(logger_, "GetGidFromPid");
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status.is_open()) {
    DOZLogging::LogError(logger_.SubEntry() << "Could not open to find GID /proc/" << pid << "/status");
    return 0;
  }
  std::string line;
  while (std::getline(status, line)) {
    // The Gid line lists the real, effective, saved and filesystem groups; the first number after
    // "Gid:", the real group, is returned.
    if (line.compare(0, 4, "Gid:") != 0) continue;
    std::istringstream fields(line);
    std::string word;
    unsigned gid = 0;
    if (fields >> word >> gid) {
      return gid;
    }
  }
  return 0;
}

}  // namespace brimor_socket
