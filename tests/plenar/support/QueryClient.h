// A local program talking to the daemon over its capability query socket, with the real codec: one
// connection, queries answered one at a time, cache-invalidated notifications counted as they arrive.
// Also the subscriber of the update notification socket, and a reload made by a process of another user.
#ifndef TESTS_PLENAR_SUPPORT_QUERY_CLIENT_H
#define TESTS_PLENAR_SUPPORT_QUERY_CLIENT_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "StreamCommunicatorIf.h"

namespace plenar_it {

// Status and entries of a capabilities answer.
template <typename T>
struct CapabilityAnswer {
  int status = -2;
  std::vector<T> entries;
};

class QueryClient {
 public:
  // Connects to `socketPath` (a system path; BRIMOR_ROOT is applied). Reads wait at most 30 s.
  explicit QueryClient(const std::string& socketPath);

  bool Connected() const { return connection_ != nullptr; }
  brimor_socket::StreamCommunicatorIf& Connection() { return *connection_; }

  bool IsActionAllowed(const capability_query_if::QueryAction& action);
  bool IsServiceOfferingAllowed(const capability_query_if::QueryService& service);
  int GetSecurityLevel(const capability_query_if::QueryService& service);
  CapabilityAnswer<capability_query_if::ClientCapability> GetClientCapabilities(
      const capability_query_if::ClientCapability& filter);
  CapabilityAnswer<capability_query_if::ServerCapability> GetServerCapabilities(
      const capability_query_if::ServerCapability& filter);
  // The return code of the reload answer (1 carried out, 0 refused), -1 for no or another answer.
  int Reload();

  // Sends `frame` and returns the next answer, counting the notifications that come before it. A default
  // item (type kInvalidResponse) when no answer could be read.
  capability_query_if::QueryResultItem Ask(const std::vector<uint8_t>& frame);
  // Notifications received so far.
  std::size_t Notifications() const { return notifications_; }
  // Reads frames until `count` notifications have arrived in all; false when the stream ends or a read
  // times out first.
  bool WaitForNotifications(std::size_t count);
  // Whether anything arrives within `timeout`.
  bool HasPendingData(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection_;
  std::size_t notifications_ = 0;
  uint32_t nextId_ = 1;
};

// A subscriber of the update notification socket.
class NotificationSubscriber {
 public:
  NotificationSubscriber();
  bool Connected() const { return connection_ != nullptr; }
  // The next 32-character text; "" when none arrives within 30 s.
  std::string NextDigest();
  bool HasPendingData(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection_;
};

// Runs a client as user `uid` in a forked child (system calls only), which connects to `resolvedSocketPath`,
// sends a reload request, then an action query, and reports: 0 when the reload was answered with
// `expectedCode` and the action query was answered too (the connection stayed open), another number
// naming the step that failed.
int ReloadAsUser(uid_t uid, const std::string& resolvedSocketPath, int expectedCode);

}  // namespace plenar_it

#endif
