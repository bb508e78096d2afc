// The daemon's capability query service: accepts local programs on a UNIX-domain stream socket, answers
// their framed queries from the daemon core, carries out reload requests of privileged peers and sends a
// cache-invalidated notification to every connected client whenever the manifest data change.
//
// Threads: StartServer's accept thread "capQueryServer"; one worker "handlingQuery" per connection,
// started through the thread handler; Notify on the thread that publishes a change (with the update
// notifier's mutex held); StopServer on the lifecycle thread. Queries of different connections run
// concurrently; one connection's queries are answered one at a time, in arrival order.
//
// Reload requests are carried out only for a peer whose kernel-reported user ID (SO_PEERCRED) is 0 or the
// daemon's own; any other peer is answered with return code 0, a warning is logged and its connection
// stays open.
//
// A client that stops reading holds up nobody but itself. An answer waits at most WRITE_TIMEOUT_MS for the
// client to take it, on that client's worker; one that does not go out whole ends the connection. The
// notification never waits: it is written to each client without blocking, outside the client table's
// lock, and a client that cannot take it whole is disconnected (one warning). When it finds an answer
// going out to a client, it is left pending and the worker sends it right after that answer.
//
// Connections are bounded by kConnectionLimits (see brimor_socket::ConnectionLimiter): each costs a worker
// thread and three descriptors, so that no local user can exhaust either.
#ifndef PLENAR_CAPABILITY_QUERY_HANDLER_CAPABILITY_QUERY_HANDLER_H
#define PLENAR_CAPABILITY_QUERY_HANDLER_CAPABILITY_QUERY_HANDLER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "ConnectionServer.h"
#include "DOZSubLogger.h"
#include "PlenarConfiguratorIf.h"
#include "PlenarIf.h"
#include "QueryStatistics.h"
#include "StopCapabilityQueryHandlerIf.h"
#include "StreamServerConnectorIf.h"
#include "ThreadHandler.h"
#include "UpdateNotifierCallbackIf.h"

namespace plenar {

class CapabilityQueryHandler : public UpdateNotifierCallbackIf, public StopCapabilityQueryHandlerIf {
 public:
  static constexpr int WRITE_TIMEOUT_MS = 2000;
  // 512 clients at once (about 1500 descriptors and 512 threads); 64 of one user, far more than one
  // application needs, so that 7 users at their share still leave room; the last 32 for root and the
  // daemon's own user, who reload.
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{512, 64, 32};

  // Keeps the core, the listening socket and the thread handler; reads "local-collection-path"
  // and "max-size-of-get-capabilities-response" from `configurator` (not kept). A maximum of 0 (also when
  // the key is missing or invalid) is warned about; every non-empty capability list is then "too many".
  CapabilityQueryHandler(std::shared_ptr<PlenarIf> core,
                         std::shared_ptr<brimor_socket::StreamServerConnectorIf> listener,
                         std::shared_ptr<PlenarConfiguratorIf> configurator,
                         std::shared_ptr<thread_handler::ThreadHandler> threadHandler);
  // Closes every connection and waits until the accept thread and every worker have returned.
  ~CapabilityQueryHandler() override;
  CapabilityQueryHandler(const CapabilityQueryHandler&) = delete;
  CapabilityQueryHandler& operator=(const CapabilityQueryHandler&) = delete;

  // Starts the accept thread ("capQueryServer"); false (logged) when it cannot be made. It ends after
  // StopServer. Call once.
  bool StartServer();
  // Returns once the accept thread has ended, that is after StopServer (from a signal, for instance).
  void WaitUntilStopped();
  // Stops the core, then closes the listening socket and every connection. The accept thread and the
  // workers end afterwards. There is no restart.
  void StopServer() override;
  // Sends the cache-invalidated notification to every connected client.
  void Notify() override;
  // What has been answered so far. Any thread.
  const QueryStatistics& Statistics() const { return statistics_; }
  // Connections admitted so far; tests wait on it instead of on log lines.
  unsigned long AcceptedConnections() const { return server_.Accepted(); }

 private:
  // One connected client. Answers and notifications are written under writeMutex, so that a notification
  // never lands inside an answer.
  struct Client {
    explicit Client(std::shared_ptr<brimor_socket::StreamCommunicatorIf> c) : connection(std::move(c)) {}
    const std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection;
    std::mutex writeMutex;
    // A notification not yet written; whoever holds writeMutex sends it, and checks again after letting go.
    std::atomic<bool> notificationPending{false};
  };

  void ServerThread();
  // The worker of one connection: reads and answers queries until the connection fails or the server stops.
  void ReceiveQueries(const std::shared_ptr<Client>& client);
  // False ends the connection.
  bool HandleQuery(const capability_query_if::QueryRequestItem& item, Client& client);
  bool HandleActionQuery(const capability_query_if::QueryAction& action, Client& client, uint32_t requestId);
  bool HandleServiceOfferingQuery(const capability_query_if::QueryService& service, Client& client,
                                  uint32_t requestId);
  bool HandleSecurityLevelQuery(const capability_query_if::QueryService& service, Client& client,
                                uint32_t requestId);
  bool HandleClientCapabilitiesQuery(const capability_query_if::ClientCapability& filter, Client& client,
                                     uint32_t requestId);
  bool HandleServerCapabilitiesQuery(capability_query_if::ServerCapability filter, Client& client,
                                     uint32_t requestId);
  // The peer's credentials decide whether the reload is carried out.
  bool HandleReloadManifestsQuery(Client& client, uint32_t requestId);
  // One write of the whole frame, then any notification that came meanwhile; false (logged) when the frame
  // did not go out whole.
  bool SendMessage(const std::vector<uint8_t>& frame, Client& client);
  // SendMessage, then the answer counted with the time since `start`.
  bool Answer(const std::vector<uint8_t>& frame, Client& client, QueryStatistics::Kind kind,
              QueryStatistics::Answer answer, std::chrono::steady_clock::time_point start);
  void SendCacheInvalidateMessage();
  // Sends a pending notification unless another thread writes to the client, which then sends it.
  void FlushNotification(Client& client);
  void DisconnectClient(const std::shared_ptr<Client>& client);

  std::shared_ptr<PlenarIf> core_;
  std::shared_ptr<brimor_socket::StreamServerConnectorIf> listener_;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  doz_logging::DOZSubLogger logger_;
  std::atomic<bool> stop_;
  const std::vector<uint8_t> notificationFrame_;
  QueryStatistics statistics_;
  std::string localCollectionPath_;
  uint32_t maxCapabilities_;
  // Accepts and admits the clients, runs their workers and closes them all on StopServer; the notification
  // walks its table in ascending order of socket handles.
  using Server = brimor_socket::ConnectionServer<Client>;
  Server server_;
};

}  // namespace plenar

#endif
