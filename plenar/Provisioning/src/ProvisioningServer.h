// Offers the daemon's local manifest collection to the other computers on one network interface: announces
// the collection's digest by UDP multicast (50 times each at 200, 400 and 800 ms, then every 1600 ms; a
// change reported by LocalCollectionChanged at once, see AnnouncementSchedule.h) and answers TCP requests,
// with the whole collection for the announced digest and an empty collection carrying the current digest
// for any other. The client of the same interface is told of the first announcement.
//
// Threads: Run, Stop and Shutdown on one caller thread (the daemon's main thread); LocalCollectionChanged
// on any; "udpSender" announces, "tcpServer" accepts, one "provServReqProc" worker per request and, while
// the interface is missing, a "provServNetChck" worker come from the thread handler. Lock order: run
// mutex, wait mutex; the digest mutex is taken alone, and so is the wait mutex by
// LocalCollectionChanged (briefly, so that it may be called under a lock of the caller's).
#ifndef PLENAR_PROVISIONING_PROVISIONING_SERVER_H
#define PLENAR_PROVISIONING_PROVISIONING_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnnouncementSchedule.h"
#include "ConnectionServer.h"
#include "DOZSubLogger.h"
#include "ManifestCacheIf.h"
#include "Mutex.h"
#include "ProtocolHandler.h"
#include "StreamCommunicatorIf.h"
#include "TcpServerConnector.h"
#include "ThreadHandler.h"
#include "UdpMulticastSenderSocket.h"
#include "WorkerTracker.h"

namespace plenar {

struct UdpMulticastServerSocketConfig {
  uint16_t port = 0;
  std::string address;  // bound, and the destination of every announcement
  std::string group;
  std::string interfaceName;
  int priority = -1;  // socket priority; -1 leaves it alone
};

struct TcpSocketConfig {
  std::string address;  // listening address on the interface
  unsigned int port = 0;
  std::string interfaceName;
  std::string connectorName;
};

class ProvisioningServer {
 public:
  // Time a request may take to arrive, in milliseconds.
  static constexpr int REQUEST_TIMEOUT_MS = 1000;
  // Largest request payload in bytes.
  static constexpr uint32_t MAX_REQUEST_SIZE = 50;
  // Requests at once: 64 in all, 8 from one address. A peer fetches one collection per change it hears
  // of, so 8 leaves room for retries; no peer gets a reserve (see brimor_socket::ConnectionLimiter).
  static constexpr brimor_socket::ConnectionLimiter::Limits kConnectionLimits{64, 8, 0};

  // Only stores; opens nothing. `onFirstAnnouncement` (may be empty) is called once, on the announcing
  // thread, after the first announcement that was sent successfully. `firstPeriodMs`: the first period of
  // the regular announcements (tests choose a long one).
  ProvisioningServer(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                     UdpMulticastServerSocketConfig udpConfig, std::shared_ptr<ProtocolHandler> codec,
                     std::shared_ptr<thread_handler::ThreadHandler> threadHandler, TcpSocketConfig tcpConfig,
                     unsigned int retryInterval, std::function<void()> onFirstAnnouncement,
                     uint32_t firstPeriodMs = AnnouncementSchedule::FIRST_PERIOD_MS);
  // Stops if still running and waits for the workers that use this object.
  ~ProvisioningServer();
  ProvisioningServer(const ProvisioningServer&) = delete;
  ProvisioningServer& operator=(const ProvisioningServer&) = delete;

  // Opens the sockets and starts announcing and accepting; when the interface does not exist yet, starts
  // the watcher that retries every retry interval. Never blocks on the network.
  void Run() EXCLUDES(runMutex_, waitMutex_);
  // Closes the sockets and every open request, and joins the announcing and accepting threads. Run may
  // follow.
  void Stop() EXCLUDES(runMutex_, waitMutex_);
  // Logs the shut-down, then Stop.
  void Shutdown();
  // The local collection's version may have changed: while running, the server announces a new version at
  // once (at most once per AnnouncementSchedule::CHANGE_GAP_MS) and serves the new collection from then
  // on. Never blocks on the network; any thread.
  void LocalCollectionChanged() EXCLUDES(waitMutex_);
  // Requests admitted so far; tests wait on it instead of on log lines.
  unsigned long AcceptedConnections() const { return server_.Accepted(); }

 private:
  bool StartUdpSenderAndTcpServer();
  void StartUdpSenderAndTcpServerInBg(uint64_t generation);
  void BroadcastManifestDigest();
  // Waits until an announcement is due and says which; kNothing once the server stops.
  AnnouncementSchedule::Due WaitUntilDue(const AnnouncementSchedule& schedule) EXCLUDES(waitMutex_);
  // Sends `announcement`; true when it went out.
  bool Announce(brimor_socket::UdpMulticastSenderSocket& sender, const std::vector<uint8_t>& announcement);
  // Starts serving collection requests on the TCP connector; false (logged) when it cannot.
  bool StartTcpServer();
  void RemoteRequestProcessor(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);
  void ProvideRemoteCollection(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);
  void ProvideEmptyCollection(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);
  void UpdateLocalCollection();
  void UpdateCollectionDigest() EXCLUDES(digestMutex_);
  void UpdateManifests();
  void DisconnectClient(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);
  // Writes the four-byte length and `reply` in one write; true when every byte went out.
  bool SendFramed(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& connection,
                  const std::string& reply);
  // Starts `work` through the thread handler, counted by workers_; false (logged) when no thread came.
  bool StartWorker(std::function<void()> work, const std::string& threadName);
  std::string CurrentDigest() const EXCLUDES(digestMutex_);

  const std::string name_;  // the given name followed by "-server"
  const std::shared_ptr<ManifestCacheIf> cache_;
  mutable thread_safety::Mutex digestMutex_;
  std::string currentDigest_ GUARDED_BY(digestMutex_);  // written by "udpSender" only
  const UdpMulticastServerSocketConfig udpConfig_;
  std::shared_ptr<brimor_socket::UdpMulticastSenderSocket> udpSender_;  // set while no thread uses it
  const std::shared_ptr<ProtocolHandler> codec_;
  const std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  const TcpSocketConfig tcpConfig_;
  std::shared_ptr<brimor_socket::TcpServerConnector> tcpConnector_;  // set while no thread uses it
  std::thread udpSenderThread_;
  thread_safety::Mutex runMutex_;
  thread_safety::Mutex waitMutex_ ACQUIRED_AFTER(runMutex_);
  std::condition_variable startRetry_;    // the interface watcher waits here
  std::condition_variable announcement_;  // the announcing thread waits here between announcements
  doz_logging::DOZSubLogger logger_;
  const uint32_t retryInterval_;
  const uint32_t firstPeriodMs_;
  std::atomic<bool> running_;
  // Counts Run calls, so that a watcher of an earlier run never starts the sockets of a later one.
  uint64_t generation_ GUARDED_BY(waitMutex_);
  bool changePending_ GUARDED_BY(waitMutex_);  // LocalCollectionChanged since the last announcement
  bool firstAnnouncement_;                     // touched by "udpSender" only
  const std::function<void()> onFirstAnnouncement_;
  thread_handler::WorkerTracker workers_;  // the interface watcher
  // Accepts and admits the requests, runs their workers and closes them all on Stop; opened anew by every
  // Run that finds the interface.
  brimor_socket::ConnectionServer<brimor_socket::StreamCommunicatorIf> server_;
};

}  // namespace plenar

#endif
