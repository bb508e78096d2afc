/*
 * Test clients of the daemon's two Unix sockets. QueryClient sends capability-query frames built
 * by CapabilityQueryProtocol and reads the answer. Cache-invalidated notifications that arrive in
 * between are counted in notifications_, so WaitForNotifications waits only for those not yet
 * seen. NotificationSubscriber reads 32-byte digests from the notification socket. ReloadAsUser
 * repeats a reload and an action query from a forked child under another user and group id, and
 * reports the step that failed as its exit code.
 */
#include "QueryClient.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PlenarProcess.h"
#include "UnixStreamClientConnector.h"

namespace plenar_it {

using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::QueryResultItem;

namespace {

// The 30-second read timeout is given to both connectors.
constexpr int kReadTimeoutMs = 30000;

// Builds the exact reload answer frame expected from the daemon so that replies can be compared
// byte by byte.
std::vector<uint8_t> ReloadAnswer(bool carriedOut) {
  return CapabilityQueryProtocol::ConstructServerResponseMsg(capability_query_if::kReloadManifestsResponse,
                                                             carriedOut, 0);
}

}  // namespace

QueryClient::QueryClient(const std::string& socketPath) {
  brimor_socket::UnixStreamClientConnector connector(socketPath, kReadTimeoutMs, "TestQueryClient");
  // connection_ stays null when no connection can be made; each method checks it before use.
  connection_ = connector.EstablishConnection();
}

QueryResultItem QueryClient::Ask(const std::vector<uint8_t>& frame) {
  // No connection or a short write gives an empty item, which matches none of the response types
  // the callers check.
  if (!connection_ || connection_->Write(frame) != static_cast<long>(frame.size())) return {};
  for (;;) {
    const auto read = CapabilityQueryProtocol::ReadServerMessage(*connection_);
    if (read.first != capability_query_if::kReadOk) return {};
    // Notifications can come before the answer; each is counted and reading goes on until a frame
    // of another kind arrives.
    if (read.second.type != capability_query_if::kCacheInvalidated) return read.second;
    ++notifications_;
  }
}

bool QueryClient::IsActionAllowed(const capability_query_if::QueryAction& action) {
  // nextId_ is post-incremented, so each query on this connection carries its own id.
  const QueryResultItem answer = Ask(CapabilityQueryProtocol::ConstructActionQueryMsg(action, nextId_++));
  return answer.type == capability_query_if::kActionResponse && answer.allowed;
}

bool QueryClient::IsServiceOfferingAllowed(const capability_query_if::QueryService& service) {
  const QueryResultItem answer =
      Ask(CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(service, nextId_++));
  return answer.type == capability_query_if::kServiceOfferingResponse && answer.allowed;
}

int QueryClient::GetSecurityLevel(const capability_query_if::QueryService& service) {
  const QueryResultItem answer =
      Ask(CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(service, nextId_++));
  // -100 marks a missing answer or one of the wrong type.
  return answer.type == capability_query_if::kSecurityLevelResponse ? answer.securityLevel : -100;
}

CapabilityAnswer<capability_query_if::ClientCapability> QueryClient::GetClientCapabilities(
    const capability_query_if::ClientCapability& filter) {
  const QueryResultItem answer =
      Ask(CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(filter, nextId_++));
  CapabilityAnswer<capability_query_if::ClientCapability> result;
  // On a wrong answer type, status and entries keep their default values.
  if (answer.type != capability_query_if::kClientCapabilitiesResponse) return result;
  result.status = answer.status;
  // An answer without a list leaves entries empty.
  if (answer.clientCapabilities) result.entries = *answer.clientCapabilities;
  return result;
}

CapabilityAnswer<capability_query_if::ServerCapability> QueryClient::GetServerCapabilities(
    const capability_query_if::ServerCapability& filter) {
  const QueryResultItem answer =
      Ask(CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(filter, nextId_++));
  CapabilityAnswer<capability_query_if::ServerCapability> result;
  if (answer.type != capability_query_if::kServerCapabilitiesResponse) return result;
  result.status = answer.status;
  if (answer.serverCapabilities) result.entries = *answer.serverCapabilities;
  return result;
}

int QueryClient::Reload() {
  // The codec reads every reload answer as success, so the answer is compared byte by byte.
  const std::vector<uint8_t> request = CapabilityQueryProtocol::ConstructReloadManifestsReqMsg();
  if (!connection_ || connection_->Write(request) != static_cast<long>(request.size())) return -1;
  for (;;) {
    // A frame is a 4-byte header whose bytes 2 and 3 give the payload length, high byte first; for
    // example, 0x01 and 0x02 give 258 payload bytes.
    std::vector<uint8_t> frame = connection_->ReadNBytes(4);
    if (frame.size() != 4) return -1;
    const std::vector<uint8_t> payload = connection_->ReadNBytes((frame[2] << 8) | frame[3]);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Notifications are counted and skipped here, as in Ask.
    if (frame == CapabilityQueryProtocol::ConstructCacheInvalidatedMsg()) {
      ++notifications_;
      continue;
    }
    if (frame == ReloadAnswer(true)) return 1;
    if (frame == ReloadAnswer(false)) return 0;
    // Any other frame gives -1, as does a short payload, because it cannot equal either reference
    // answer.
    return -1;
  }
}

bool QueryClient::WaitForNotifications(std::size_t count) {
  // Notifications already counted by Ask or Reload count toward `count`, so a test passes the
  // total it expects since connecting. Each read can block up to the 30-second timeout, and a
  // frame of another kind ends the wait with false after it has been consumed.
  while (connection_ && notifications_ < count) {
    const auto read = CapabilityQueryProtocol::ReadServerMessage(*connection_);
    if (read.first != capability_query_if::kReadOk ||
        read.second.type != capability_query_if::kCacheInvalidated) {
      return false;
    }
    ++notifications_;
  }
  return notifications_ >= count;
}

bool QueryClient::HasPendingData(std::chrono::milliseconds timeout) {
  // Poll takes milliseconds; a positive result means data can be read without blocking.
  return connection_ && connection_->Poll(static_cast<int>(timeout.count())) > 0;
}

NotificationSubscriber::NotificationSubscriber() {
  brimor_socket::UnixStreamClientConnector connector(kNotificationSocket, kReadTimeoutMs, "TestSubscriber");
  connection_ = connector.EstablishConnection();
}

std::string NotificationSubscriber::NextDigest() {
  if (!connection_) return "";
  // Each digest is 32 bytes; on a timeout or a closed connection fewer bytes come back, and the
  // string is shorter.
  const std::vector<unsigned char> text = connection_->ReadNBytes(32);
  return std::string(text.begin(), text.end());
}

bool NotificationSubscriber::HasPendingData(std::chrono::milliseconds timeout) {
  return connection_ && connection_->Poll(static_cast<int>(timeout.count())) > 0;
}

int ReloadAsUser(uid_t uid, const std::string& resolvedSocketPath, int expectedCode) {
  const std::vector<uint8_t> reload = CapabilityQueryProtocol::ConstructReloadManifestsReqMsg();
  // expectedCode 1 selects the answer for a reload that was carried out; any other code selects
  // the one for a reload that was not.
  const std::vector<uint8_t> expected = ReloadAnswer(expectedCode == 1);
  const std::vector<uint8_t> notification = CapabilityQueryProtocol::ConstructCacheInvalidatedMsg();
  const std::vector<uint8_t> query =
      CapabilityQueryProtocol::ConstructActionQueryMsg({"x.y", "mqtt", "s", "", "subscribe"}, 77);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sizeof(sun_path) - 1 bytes are copied into the zeroed address, so the path stays
  // NUL-terminated and a longer path is cut short.
  resolvedSocketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);

  const pid_t child = fork();
  if (child == 0) {
    // The same number is used as group and user id. The group is changed first because after
    // setuid the process may no longer be allowed to change it.
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(11);
    timeval timeout{30, 0};
    // The receive timeout makes a silent daemon fail the read after 30 seconds instead of hanging
    // the child.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Reads one frame into `frame` (at most 64 bytes); its length, or 0 on failure.
    auto readFrame = [fd](uint8_t* frame) -> std::size_t {
      std::size_t have = 0;
      std::size_t want = 4;
      while (have < want) {
        const ssize_t n = read(fd, frame + have, want - have);
        if (n <= 0) return 0;
        have += static_cast<std::size_t>(n);
        // Once the header is complete, want grows to the whole frame; for example, a header ending
        // in 0x00 0x05 gives want 9.
        if (have == 4) want = 4 + ((frame[2] << 8) | frame[3]);
        // Frames larger than the 64-byte buffer are rejected before any byte is written past it.
        if (want > 64) return 0;
      }
      return have;
    };
    // The next frame that is not a notification equals `wanted`.
    auto expect = [&](const std::vector<uint8_t>& wanted) {
      uint8_t frame[64];
      for (;;) {
        const std::size_t length = readFrame(frame);
        if (length == 0) return false;
        // Notifications are recognised by comparing every byte and are skipped.
        if (length == notification.size() && std::equal(notification.begin(), notification.end(), frame))
          continue;
        return length == wanted.size() && std::equal(wanted.begin(), wanted.end(), frame);
      }
    };
    // Exit codes name the failing step: 10 changing identity, 11 connecting, 12 and 14 writing, 13
    // a wrong reload answer, 15 a wrong query answer; 0 means both exchanges went through.
    if (write(fd, reload.data(), reload.size()) != static_cast<ssize_t>(reload.size())) _exit(12);
    if (!expect(expected)) _exit(13);
    if (write(fd, query.data(), query.size()) != static_cast<ssize_t>(query.size())) _exit(14);
    uint8_t frame[64];
    std::size_t length;
    do {
      length = readFrame(frame);
    } while (length == notification.size() && frame[0] == 2);
    // Only the answer's first byte is checked, not what it says about the query.
    if (length == 0 || frame[0] != 1) _exit(15);
    _exit(0);
  }
  int status = 0;
  // A child ended by a signal gives -1.
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plenar_it
