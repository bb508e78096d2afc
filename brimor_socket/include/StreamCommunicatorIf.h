// A connected byte stream: blocking reads with an optional time-out, writes, an orderly close that also wakes
// a reader blocked in another thread, and the identity of the process at the other end.
//
// An implementation may read ahead of what was asked for. Read, ReadNBytes and Poll see such bytes, a
// poll() on the raw handle does not; the reading calls of one stream run on one thread at a time.
#ifndef BRIMOR_SOCKET_STREAM_COMMUNICATOR_IF_H
#define BRIMOR_SOCKET_STREAM_COMMUNICATOR_IF_H

#include <cstddef>
#include <string>
#include <sys/socket.h>  // ucred: the peer's process ID, user ID and group ID
#include <vector>

namespace brimor_socket {

// The Linux credentials record (pid_t pid, uid_t uid, gid_t gid) in which a communicator reports its peer.
using ucred = ::ucred;

class StreamCommunicatorIf {
 public:
  virtual ~StreamCommunicatorIf() = default;

  // Shuts the stream down, wakes a reader blocked in another thread and closes the handle. Safe to call
  // from any thread, also repeatedly.
  virtual void Disconnect() = 0;
  // One receive of at most `size` bytes, waiting without limit; bytes already read ahead come first.
  // Returns the byte count, 0 when the peer closed, -1 when the stream is closed, was disconnected
  // meanwhile, or `size` is 0.
  virtual long Read(unsigned char* buffer, size_t size) const = 0;
  // Reads exactly `count` bytes unless the peer closes, an error occurs, the read time-out expires or
  // another thread disconnects; then returns the bytes that did arrive (possibly none).
  virtual std::vector<unsigned char> ReadNBytes(size_t count) const = 0;
  // One send; returns the bytes written or -1. A vanished peer yields -1, never SIGPIPE.
  virtual long Write(const unsigned char* data, size_t size) const = 0;
  // As above; an empty vector is refused with -1.
  virtual long Write(const std::vector<unsigned char>& data) const = 0;
  // One send that never waits for room: returns the bytes the stream took, possibly fewer than `size`,
  // or -1 (no room at all, a vanished peer, a closed stream).
  virtual long WriteNoWait(const unsigned char* data, size_t size) const = 0;
  // The socket handle, -1 once closed. Waiting on it with poll() misses bytes read ahead; see Poll.
  virtual int GetSocketHandle() = 0;
  // From now on destroying the communicator leaves the socket open (Disconnect still closes it).
  virtual int TakeOwnershipOfSocketHandle() = 0;
  // Positive when data (also data already read ahead), a hang-up or an error is waiting; 0 on time-out (-1
  // waits without limit); -1 when disconnected meanwhile or the wait failed.
  virtual int Poll(int timeoutMs) = 0;
  // Fills `credentials` with the peer process's PID, UID and GID. Returns 0 on success, non-zero if the
  // peer cannot be identified.
  virtual int GetProcessCredentials(ucred* credentials) = 0;
  virtual bool IsOpen() = 0;
  // Plain sockets carry no TLS: returns true and does nothing.
  virtual bool DropTls() = 0;
  // Empty for plain sockets.
  virtual std::string GetAlpnProtocol() = 0;
};

}  // namespace brimor_socket

#endif
