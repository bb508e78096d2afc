#include "StreamCommunicator.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "DOZLogging.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

StreamCommunicator::StreamCommunicator(int socketHandle, int readTimeoutMs, std::string logPrefix)
    : socketHandle_(socketHandle),
      readTimeoutMs_(readTimeoutMs),
      logger_(logPrefix, ""),
      ownershipTaken_(false),
      closeHelper_(std::make_unique<SocketCloseHelper>(socketHandle)),
      peerIdentifier_(logPrefix) {}

StreamCommunicator::~StreamCommunicator() {
  if (!ownershipTaken_) {
    Disconnect();
  }
}

void StreamCommunicator::Disconnect() {
  const int handle = socketHandle_.load();
  if (handle != -1) {
    DOZLogging::LogInfo(logger_.SubEntry() << "Closing socket: " << handle);
    // Signalling the pipe and shutting down first releases every thread that waits on the socket, so the
    // exclusive lock below is granted as soon as they have returned. The pipe comes first: a waiter woken
    // by the shutdown alone would take the hang-up for the peer's close and report 0 instead of -1.
    closeHelper_->SocketClosed();
    shutdown(handle, SHUT_RDWR);
    std::unique_lock<std::shared_mutex> lock(handleMutex_);
    const int closing = socketHandle_.exchange(-1);
    if (closing != -1) {
      close(closing);
    }
  }
  DOZLogging::LogInfo(logger_.SubEntry() << " Communicator IsOpen()=" << (IsOpen() ? 1 : 0));
}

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
  if (closeHelper_->Poll(-1) > 0) {
    do {
      result = recv(handle, buffer, size, MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
  }
  DOZLogging::LogVerbose(logger_.SubEntry() << "Read " << result << " byte(s)");
  return result;
}

std::vector<unsigned char> StreamCommunicator::ReadNBytes(size_t count) const {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  const int handle = socketHandle_.load();
  if (handle == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to read from a closed socket");
    return {};
  }
  std::vector<unsigned char> result(count);
  size_t received = 0;
  while (received < count) {
    const int ready = closeHelper_->Poll(readTimeoutMs_);
    if (ready == 0) {
      break;  // time-out
    }
    if (ready < 0) {
      DOZLogging::LogInfo(logger_.SubEntry() << "Socket closed");
      break;
    }
    long n;
    do {
      n = recv(handle, result.data() + received, count - received, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      DOZLogging::LogInfo(logger_.SubEntry() << "EOF received (socket closed from other end)");
      break;
    }
    if (n < 0) {
      DOZLogging::LogWarning(logger_.SubEntry() << "Error in reading socket");
      break;
    }
    received += static_cast<size_t>(n);
  }
  result.resize(received);
  return result;
}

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

long StreamCommunicator::Write(const std::vector<unsigned char>& data) const {
  if (data.empty()) {
    DOZLogging::LogError(logger_.SubEntry() << "Trying to send an empty message");
    return -1;
  }
  if (socketHandle_.load() == -1) {
    DOZLogging::LogWarning(logger_.SubEntry() << "Trying to write to a closed socket");
    return -1;
  }
  return Write(data.data(), data.size());
}

int StreamCommunicator::GetSocketHandle() { return socketHandle_.load(); }

int StreamCommunicator::TakeOwnershipOfSocketHandle() {
  ownershipTaken_ = true;
  return socketHandle_.load();
}

int StreamCommunicator::Poll(int timeoutMs) {
  std::shared_lock<std::shared_mutex> lock(handleMutex_);
  if (socketHandle_.load() == -1) {
    return -1;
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

bool StreamCommunicator::DropTls() { return true; }

std::string StreamCommunicator::GetAlpnProtocol() { return std::string(); }

}  // namespace brimor_socket
