// The communicator of every stream connection of the system, UNIX-domain and TCP alike: takes over an
// already connected socket and closes it when disconnected or destroyed.
#ifndef BRIMOR_SOCKET_STREAM_COMMUNICATOR_H
#define BRIMOR_SOCKET_STREAM_COMMUNICATOR_H

#include <atomic>
#include <memory>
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
  // Takes over `socketHandle`. `readTimeoutMs` bounds each wait of ReadNBytes (-1: no limit); every log
  // message starts with `logPrefix`.
  StreamCommunicator(int socketHandle, int readTimeoutMs, std::string logPrefix);
  // Disconnects unless the handle was taken over.
  ~StreamCommunicator() override;
  StreamCommunicator(const StreamCommunicator&) = delete;
  StreamCommunicator& operator=(const StreamCommunicator&) = delete;

  void Disconnect() override;
  long Read(unsigned char* buffer, size_t size) const override;
  std::vector<unsigned char> ReadNBytes(size_t count) const override;
  long Write(const unsigned char* data, size_t size) const override;
  long Write(const std::vector<unsigned char>& data) const override;
  int GetSocketHandle() override;
  int TakeOwnershipOfSocketHandle() override;
  int Poll(int timeoutMs) override;
  // UNIX-domain peers: the kernel's SO_PEERCRED record as of connecting. TCP peers: the local process
  // holding the other end (TcpPeerIdentifier); a remote peer cannot be identified (1).
  int GetProcessCredentials(ucred* credentials) override;
  bool IsOpen() override;
  bool DropTls() override;
  std::string GetAlpnProtocol() override;

 private:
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
};

}  // namespace brimor_socket

#endif
