// The communicator of every stream connection of the system, UNIX-domain and TCP alike: takes over an
// already connected socket and closes it when disconnected or destroyed.
//
// Read-ahead: made with a read-ahead size, the communicator keeps a receive buffer of that size per
// connection. When ReadNBytes needs bytes it does not hold, one receive takes whatever is waiting (up to
// the buffer), so a small frame read field by field costs one receive instead of one per field. Bytes held
// there have left the socket: Read, ReadNBytes and Poll account for them, a poll() on the raw handle does
// not. Read-ahead therefore suits only a stream that its owner reads through the communicator alone. The
// server connectors switch it on (each daemon reads its accepted connections that way); the client
// connectors do not, as the query client library hands its handle to applications to wait on.
//
// Threads: Read, ReadNBytes, Poll and TakeOwnershipOfSocketHandle share the buffer; on one communicator they
// run on one thread at a time. Disconnect (which releases a reader blocked on another thread), Write,
// IsOpen, GetSocketHandle and GetProcessCredentials may run on any thread at any time.
#ifndef BRIMOR_SOCKET_STREAM_COMMUNICATOR_H
#define BRIMOR_SOCKET_STREAM_COMMUNICATOR_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "DOZSubLogger.h"
#include "SocketCloseHelper.h"
#include "StreamCommunicatorIf.h"
#include "TcpPeerIdentifier.h"

namespace brimor_socket {

class StreamCommunicator : public StreamCommunicatorIf {
 public:
  // The read-ahead of every connection a server connector accepts: several query frames of any of the
  // daemons fit.
  static constexpr std::size_t kServerReadAheadBytes = 4096;

  // Takes over `socketHandle`. `readTimeoutMs` bounds each wait of ReadNBytes (-1: no limit); every log
  // message starts with `logPrefix`. With `readAheadBytes` 0 every receive asks for no more than the
  // caller wants.
  StreamCommunicator(int socketHandle, int readTimeoutMs, std::string logPrefix,
                     std::size_t readAheadBytes = 0);
  // Disconnects unless the handle was taken over.
  ~StreamCommunicator() override;
  StreamCommunicator(const StreamCommunicator&) = delete;
  StreamCommunicator& operator=(const StreamCommunicator&) = delete;

  void Disconnect() override;
  long Read(unsigned char* buffer, size_t size) const override;
  std::vector<unsigned char> ReadNBytes(size_t count) const override;
  long Write(const unsigned char* data, size_t size) const override;
  long Write(const std::vector<unsigned char>& data) const override;
  long WriteNoWait(const unsigned char* data, size_t size) const override;
  int GetSocketHandle() override;
  // From then on reads no longer read ahead, so that the new owner finds every byte not yet asked for in
  // the socket. Bytes already read ahead cannot go back: a warning names their count.
  int TakeOwnershipOfSocketHandle() override;
  // Positive at once while bytes read ahead are waiting.
  int Poll(int timeoutMs) override;
  // UNIX-domain peers: the kernel's SO_PEERCRED record as of connecting. TCP peers: the local process
  // holding the other end (TcpPeerIdentifier); a remote peer cannot be identified (1).
  int GetProcessCredentials(ucred* credentials) override;
  bool IsOpen() override;
  bool DropTls() override;
  std::string GetAlpnProtocol() override;

 private:
  // Moves up to `size` read-ahead bytes to `target`; returns how many.
  std::size_t TakeReadAhead(unsigned char* target, std::size_t size) const;
  // One receive of up to `space` bytes, each wait for data bounded by the read time-out. Returns the byte
  // count, or 0 when none came: end of stream, disconnection or error (each logged), or time-out.
  std::size_t ReceiveSome(int handle, unsigned char* target, std::size_t space) const;

  // -1 once closed. Read by every operation, cleared by Disconnect on any thread.
  std::atomic<int> socketHandle_;
  const int readTimeoutMs_;
  doz_logging::DOZSubLogger logger_;
  std::atomic<bool> ownershipTaken_;
  std::unique_ptr<SocketCloseHelper> closeHelper_;
  TcpPeerIdentifier peerIdentifier_;
  // Held shared by every operation that uses the handle, exclusively by Disconnect while it closes the
  // handle, so that no operation can reach a descriptor number the system has meanwhile reused.
  mutable std::shared_mutex handleMutex_;
  // Held by Disconnect from reading the handle to closing it: a second Disconnect (a reader released by
  // the first ends its connection too) waits, then finds the handle gone instead of shutting down a
  // descriptor number that may already belong to the next connection.
  std::mutex disconnectMutex_;
  // Set by Disconnect before it wakes waiters: a reader that does not wait in poll learns of it here.
  std::atomic<bool> disconnecting_;

  // Touched only by the one reading thread (see Threads above).
  // Empty without read-ahead. Bytes [readBegin_, readEnd_) were received and not yet handed out.
  mutable std::vector<unsigned char> readAhead_;
  mutable std::size_t readBegin_;
  mutable std::size_t readEnd_;
  // The last receive got less than it asked for: the socket was empty then, so the next receive waits
  // first instead of trying a receive that would most likely fail.
  mutable bool socketDrained_;
};

}  // namespace brimor_socket

#endif
