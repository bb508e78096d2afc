/*
 * Wraps one connected stream socket for reading, writing, polling and identifying the peer. Each
 * operation that uses the descriptor holds handleMutex_ shared. Disconnect signals closeHelper_,
 * shuts the socket down and only then takes the lock exclusively to close, so blocked readers wake
 * and leave first. ReadNBytes may receive more than it returns and keeps the surplus in readAhead_
 * between readBegin_ and readEnd_; Read and Poll look there before the socket, and bytes still
 * there are lost to a new owner of the handle. GetProcessCredentials uses SO_PEERCRED, except for
 * IP peers, which go to TcpPeerIdentifier.
 */
#include "StreamCommunicator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

// With readAheadBytes 0, every remainder is at least as large as the buffer, so ReadNBytes always
// receives directly and nothing is read ahead.
StreamCommunicator::StreamCommunicator(int socketHandle, int readTimeoutMs, std::string logPrefix,
                                       std::size_t readAheadBytes)
    : socketHandle_(socketHandle),
      readTimeoutMs_(readTimeoutMs),
      logger_(logPrefix, ""),
      ownershipTaken_(false),
      closeHelper_(std::make_unique<SocketCloseHelper>(socketHandle)),
      peerIdentifier_(logPrefix),
      disconnecting_(false),
      readAhead_(readAheadBytes),
      readBegin_(0),
      readEnd_(0),
      socketDrained_(false) {}

StreamCommunicator::~StreamCommunicator() {
  // After TakeOwnershipOfSocketHandle the descriptor belongs to the new owner, so the destructor
  // leaves it open.
  if (!ownershipTaken_) {
    Disconnect();
  }
}

void StreamCommunicator::Disconnect() {
  // Serialises concurrent Disconnect calls, so only one of them signals, shuts down and closes.
  std::lock_guard<std::mutex> serialised(disconnectMutex_);
  const int handle = socketHandle_.load();
  if (handle != -1) {
    DOZLogging::LogDebug(logger_.SubEntry() << "Closing socket: " << handle);
    // Set before the wake-up, so a ReceiveSome that returns from its wait reports the close rather
    // than receiving.
    disconnecting_ = true;
    // Signalling the pipe and shutting down first releases every thread that waits on the socket, so the
    // exclusive lock below is granted as soon as they have returned. The pipe comes first: a waiter woken
    // by the shutdown alone would take the hang-up for the peer's close and report 0 instead of -1.
    closeHelper_->SocketClosed();
    shutdown(handle, SHUT_RDWR);
    std::unique_lock<std::shared_mutex> lock(handleMutex_);
    // Exchanged again under the exclusive lock, which keeps the close from happening twice.
    const int closing = socketHandle_.exchange(-1);
    if (closing != -1) {
      close(closing);
    }
  }
}

// Returns -1 on a closed socket, a zero size, an error or a close signalled while waiting, and 0
// at the end of the stream.
long StreamCommunicator::Read(unsigned char* buffer, size_t size) const {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  if (handle == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to read from a closed socket");
    return -1;
  }
  if (size == 0) {
    DOZLogging::LogInfo(logger_.SubEntry() << "Invalid buffer size on Read");
    return -1;
  }
  long result = -1;
  const std::size_t taken = TakeReadAhead(buffer, size);
  if (taken > 0) {
    // Topped up with what the socket holds besides, as the one receive of a read without read-ahead
    // would have returned it; the end of the stream or an error shows on the next call.
    result = static_cast<long>(taken);
    if (taken < size) {
      long more;
      do {
        // Never blocks. For example, with size 100, 40 bytes read ahead and 30 waiting in the
        // socket, the call returns 70; EAGAIN or an error adds nothing.
        more = recv(handle, buffer + taken, size - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (more < 0 && errno == EINTR);
      result += more > 0 ? more : 0;
    }
  } else if (closeHelper_->Poll(-1) > 0) {
    do {
      result = recv(handle, buffer, size, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
  }
  DOZLogging::LogVerbose(logger_.SubEntry() << "Read " << result << " byte(s)");
  return result;
}

// Returns fewer than `count` bytes on a time-out, a close, the end of the stream or an error. It
// returns an empty vector on a closed socket.
std::vector<unsigned char> StreamCommunicator::ReadNBytes(size_t count) const {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  if (handle == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to read from a closed socket");
    return {};
  }
  std::vector<unsigned char> result(count);
  std::size_t received = TakeReadAhead(result.data(), count);
  while (received < count) {
    // The buffer is empty here. A remainder at least as large as the buffer goes straight to the caller.
    const std::size_t missing = count - received;
    // Once ownership is taken, data is never buffered, so nothing can be stranded. For example,
    // with a 4096-byte buffer, a request for 10000 receives straight into the result, while a
    // request for 100 fills the buffer and keeps the surplus for later reads.
    const bool direct = ownershipTaken_ || missing >= readAhead_.size();
    unsigned char* target = direct ? result.data() + received : readAhead_.data();
    const std::size_t space = direct ? missing : readAhead_.size();
    const std::size_t n = ReceiveSome(handle, target, space);
    if (n == 0) {
      break;
    }
    if (direct) {
      received += n;
    } else {
      readBegin_ = 0;
      readEnd_ = n;
      // Copies at most `missing` bytes; the rest stays between readBegin_ and readEnd_.
      received += TakeReadAhead(result.data() + received, missing);
    }
  }
  result.resize(received);
  return result;
}

// Keeps readBegin_ <= readEnd_ <= readAhead_.size(). Once everything has been taken, both indices
// return to 0, so Poll and TakeOwnershipOfSocketHandle see an empty buffer.
std::size_t StreamCommunicator::TakeReadAhead(unsigned char* target, std::size_t size) const {
  const std::size_t taken = std::min(size, readEnd_ - readBegin_);
  if (taken > 0) {
    std::memcpy(target, readAhead_.data() + readBegin_, taken);
    readBegin_ += taken;
  }
  if (readBegin_ == readEnd_) {
    readBegin_ = 0;
    readEnd_ = 0;
  }
  return taken;
}

std::size_t StreamCommunicator::ReceiveSome(int handle, unsigned char* target, std::size_t space) const {
  // socketDrained_ records that the last receive got less than it asked for, so the socket is
  // probably empty and a wait comes first. After a full receive, the socket is tried at once.
  bool wait = socketDrained_;
  for (;;) {
    if (wait) {
      const int ready = closeHelper_->Poll(readTimeoutMs_);
      // A time-out returns 0 like the end of the stream; the caller sees only a short result.
      if (ready == 0) {
        return 0;  // time-out
      }
      if (ready < 0) {
        DOZLogging::LogDebug(logger_.SubEntry() << "Socket closed");
        return 0;
      }
    }
    if (disconnecting_) {
      DOZLogging::LogDebug(logger_.SubEntry() << "Socket closed");
      return 0;
    }
    // Never blocking: without a wait first the data may not be there yet, and a wait can also end for a
    // close signal that another waiter took.
    long n;
    do {
      n = recv(handle, target, space, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      // For example, asking for 4096 and getting 1000 marks the socket as drained, so the next
      // call polls first.
      socketDrained_ = static_cast<std::size_t>(n) < space;
      return static_cast<std::size_t>(n);
    }
    // Nothing is there yet: wait for readiness and try again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait = true;
      continue;
    }
    if (n == 0) {
      // Disconnect's shutdown also reads as the end of the stream.
      // Per-connection plumbing: a peer that hangs up is the normal end of a connection.
      DOZLogging::LogDebug(logger_.SubEntry()
                           << (disconnecting_ ? "Socket closed"
                                              : "EOF received (socket closed from other end)"));
    } else {
      DOZLogging::LogWarning(logger_.SubEntry() << "Error in reading socket");
    }
    return 0;
  }
}

// Blocks until send accepts data. It returns send's count, which may be partial, or -1 on a closed
// socket or an error.
long StreamCommunicator::Write(const unsigned char* data, size_t size) const {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  if (handle == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to write to a closed socket");
    return -1;
  }
  long written;
  do {
    written = send(handle, data, size, MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  DOZLogging::LogVerbose(logger_.SubEntry() << "Wrote " << written << " byte(s)");
  return written;
}

// Like Write but never blocks and logs nothing; a full send buffer gives -1 with EAGAIN.
long StreamCommunicator::WriteNoWait(const unsigned char* data, size_t size) const {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  if (handle == -1) {
    return -1;
  }
  long written;
  do {
    written = send(handle, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (written < 0 && errno == EINTR);
  return written;
}

long StreamCommunicator::Write(const std::vector<unsigned char>& data) const {
  if (data.empty()) {
    DOZLogging::LogError(logger_.SubEntry() << "Trying to send an empty message");
    return -1;
  }
  // Checked without the lock for the log message; the pointer overload checks again under the
  // shared lock.
  if (socketHandle_.load() == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to write to a closed socket");
    return -1;
  }
  return Write(data.data(), data.size());
}

int StreamCommunicator::GetSocketHandle() { return socketHandle_.load(); }

int StreamCommunicator::TakeOwnershipOfSocketHandle() {
  // Only makes the destructor skip Disconnect. The descriptor stays in socketHandle_, so IsOpen
  // still reports true.
  ownershipTaken_ = true;
  if (readEnd_ > readBegin_) {
    DOZLogging::LogWarning(logger_.SubEntry()
                           << "Handle taken over with " << static_cast<long>(readEnd_ - readBegin_)
                           << " byte(s) read ahead, which the new owner will not see");
  }
  return socketHandle_.load();
}

int StreamCommunicator::Poll(int timeoutMs) {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  if (socketHandle_.load() == -1) {
    return -1;
  }
  // Bytes read ahead count as readable without asking the socket.
  if (readEnd_ > readBegin_) {
    return 1;
  }
  return closeHelper_->Poll(timeoutMs);
}

int StreamCommunicator::GetProcessCredentials(ucred* credentials) {
  DOZLogging::LogVerbose(logger_.SubEntry() << "enter GetProcessCredentials");
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  sockaddr_in6 local = {};
  sockaddr_in6 peer = {};
  socklen_t localLength = sizeof(local);
  socklen_t peerLength = sizeof(peer);
  getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLength);
  const bool havePeer = getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
  int result;
  // sockaddr_in6 can hold a sockaddr_in, and the family field sits at the same place in both, so
  // one buffer serves IPv4 and IPv6. Non-IP peers, and a failed getpeername, fall back to
  // SO_PEERCRED.
  if (havePeer && (peer.sin6_family == AF_INET || peer.sin6_family == AF_INET6)) {
    if (peer.sin6_family == AF_INET) {
      // Carried on in the IPv4-mapped IPv6 form, which the identifier understands.
      sockaddr_in peer4;
      sockaddr_in local4;
      std::memcpy(&peer4, &peer, sizeof(peer4));
      std::memcpy(&local4, &local, sizeof(local4));
      peer = {};
      local = {};
      for (sockaddr_in6* mapped : {&peer, &local}) {
        mapped->sin6_family = AF_INET6;
        mapped->sin6_addr.s6_addr[10] = 0xFF;
        mapped->sin6_addr.s6_addr[11] = 0xFF;
      }
      peer.sin6_port = peer4.sin_port;
      local.sin6_port = local4.sin_port;
      std::memcpy(&peer.sin6_addr.s6_addr[12], &peer4.sin_addr, 4);
      std::memcpy(&local.sin6_addr.s6_addr[12], &local4.sin_addr, 4);
    }
    result = peerIdentifier_.IdentifyConnectionClientFull(credentials, peer, local);
  } else {
    socklen_t length = sizeof(*credentials);
    result = getsockopt(handle, SOL_SOCKET, SO_PEERCRED, credentials, &length);
  }
  DOZLogging::LogVerbose(logger_.SubEntry() << "exit GetProcessCredentials");
  return result;
}

bool StreamCommunicator::IsOpen() { return socketHandle_.load() != -1; }

// A plain socket has no TLS layer to drop, so this reports success.
bool StreamCommunicator::DropTls() { return true; }

// No TLS, so no ALPN protocol was negotiated: always empty.
std::string StreamCommunicator::GetAlpnProtocol() { return std::string(); }

}  // namespace brimor_socket
