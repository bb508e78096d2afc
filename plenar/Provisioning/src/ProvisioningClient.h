// Listens on one network interface for the digest announcements of other manifest daemons and fetches a
// peer's collection over TCP when its announced digest differs from the one stored for that peer; the
// manifest cache validates and merges it as the collection named by the peer's IPv6 address. Fetching
// starts only after the server of the same interface has announced once (UdpBroadcastMsgSent). The empty
// collection is fetched only from a peer whose manifests are stored here (it withdrew them); announcements
// that carry no collection digest (32 lower-case hexadecimal characters) are ignored.
//
// The peer maps are shared by every client of the process, so that a peer heard on two interfaces is
// fetched once at a time.
//
// Threads: Run, Stop and Shutdown on one caller thread; "udpReceiver" listens; one "prov-client" worker
// per fetch and, while the interface is missing, a "provClNetCheck" worker come from the thread handler.
// The three process-wide mutexes (peer maps, peers under update, last fetches) are each taken alone; Stop
// takes the fetch-connection and pause mutexes while it holds the run mutex.
#ifndef PLENAR_PROVISIONING_PROVISIONING_CLIENT_H
#define PLENAR_PROVISIONING_PROVISIONING_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DOZSubLogger.h"
#include "ManifestCacheIf.h"
#include "Mutex.h"
#include "PeerFetch.h"
#include "ProtocolHandler.h"
#include "StreamCommunicatorIf.h"
#include "ThreadHandler.h"
#include "UdpMulticastReceiverSocket.h"
#include "WorkerTracker.h"

namespace plenar {

struct UdpMulticastClientSocketConfig {
  uint16_t port = 0;
  std::string address;  // the address the receiving socket binds to
  std::string group;
  std::string interfaceName;
};

class ProvisioningClient {
 public:
  // Receive buffer of an announcement, in bytes.
  static constexpr std::size_t ANNOUNCEMENT_BUFFER_SIZE = 1500;
  // Time a peer has to answer, per wait, in milliseconds; also bounds the connection attempt.
  static constexpr int REPLY_TIMEOUT_MS = 500;

  // Stores its arguments; the first client of the process loads the peer map from the cache's remote
  // collection digests. `maxMessageSize`: a reply payload must be smaller. `tcpPort`: the port every
  // peer's server listens on. `priority`: of the fetch workers (0 leaves it alone).
  ProvisioningClient(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                     UdpMulticastClientSocketConfig udpConfig, std::shared_ptr<ProtocolHandler> codec,
                     std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                     unsigned long maxMessageSize, unsigned short tcpPort, unsigned int retryInterval,
                     int priority);
  // Stops if still running and waits for the workers that use this object.
  ~ProvisioningClient();
  ProvisioningClient(const ProvisioningClient&) = delete;
  ProvisioningClient& operator=(const ProvisioningClient&) = delete;

  // Opens the receiver and starts listening; when the interface does not exist yet, starts the watcher
  // that retries every retry interval. Never blocks on the network.
  void Run() EXCLUDES(runMutex_);
  // Closes the receiver and every open fetch connection and joins the listening thread. Run may follow.
  void Stop() EXCLUDES(runMutex_, pauseMutex_, fetchMutex_);
  // Logs the shut-down, then Stop.
  void Shutdown() EXCLUDES(runMutex_, pauseMutex_, fetchMutex_);
  // The server of the same interface has announced successfully: fetching may begin. Any thread.
  void UdpBroadcastMsgSent();
  // The last fetch of every peer any client of the process has fetched from, ordered by peer. Any thread.
  static std::vector<PeerFetch> LastFetches() EXCLUDES(mLastFetchesMutex);

 protected:
  // Forgets every peer of the process (for tests, which run several daemons' clients in one process).
  static void ForgetAllPeers()
      EXCLUDES(mRemoteCollectionsMutex, mRemoteCollectionsUnderUpdateMutex, mLastFetchesMutex);

 private:
  bool StartUdpReceiver() REQUIRES(runMutex_);
  void StartUdpReceiverInBackground(uint64_t generation) EXCLUDES(runMutex_);
  // Stop has run, or Run again, since the Run that counted `generation`.
  bool StoppedSince(uint64_t generation) const REQUIRES(runMutex_);
  void ListenManifestBroadcast() EXCLUDES(pauseMutex_, mRemoteCollectionsUnderUpdateMutex);
  // (whether `digest` is the one stored for `peer`, the stored digest or "" for an unknown peer)
  std::pair<bool, std::string> IsRemoteCollectionUpToDate(const std::string& peer, const std::string& digest)
      EXCLUDES(mRemoteCollectionsMutex);
  void RemoteServiceHandler(const std::string& peer, unsigned short port, const std::string& interfaceName,
                            const std::string& digest) EXCLUDES(fetchMutex_);
  bool SendClientRequestMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection,
                            const std::string& digest);
  std::vector<uint8_t> PollManifests(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection,
                                     const std::string& peer);
  // The fetch's result for PeerFetch::result.
  std::string ProcessRemoteManifests(const std::string& peer, const std::string& reply,
                                     const std::string& requestedDigest) EXCLUDES(mRemoteCollectionsMutex);
  void RecordFetch(const std::string& peer, const std::string& digest, const std::string& result) const
      EXCLUDES(mLastFetchesMutex);
  void DisconnectClient(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection)
      EXCLUDES(fetchMutex_);
  void FinishUpdate(const std::string& peer) EXCLUDES(mRemoteCollectionsUnderUpdateMutex);

  const std::string name_;  // the given name followed by "-client"
  const std::shared_ptr<ManifestCacheIf> cache_;
  const UdpMulticastClientSocketConfig udpConfig_;
  std::shared_ptr<brimor_socket::UdpMulticastReceiverSocket> udpReceiver_;  // set while no thread uses it
  const std::shared_ptr<ProtocolHandler> codec_;
  doz_logging::DOZSubLogger logger_;
  std::thread listeningThread_;
  const std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  std::map<int, std::shared_ptr<brimor_socket::StreamCommunicatorIf>> fetchConnections_
      GUARDED_BY(fetchMutex_);
  // Stop disconnects the fetches while it holds runMutex_.
  thread_safety::Mutex fetchMutex_ ACQUIRED_AFTER(runMutex_);
  thread_safety::Mutex runMutex_;
  const unsigned long maxMessageSize_;
  const uint16_t tcpPort_;
  const uint32_t retryInterval_;
  std::condition_variable retry_;  // waited on with runMutex_
  // The listening thread's pause after a receive error; it must not take runMutex_, which Stop holds while
  // joining it.
  thread_safety::Mutex pauseMutex_ ACQUIRED_AFTER(runMutex_);
  std::condition_variable pause_;  // waited on with pauseMutex_
  std::atomic<bool> running_;
  std::atomic<bool> ownAnnouncement_;
  const int priority_;
  uint64_t generation_ GUARDED_BY(runMutex_);  // counts Run calls
  thread_handler::WorkerTracker workers_;

  // Peer address -> digest the cache stored for it, for every client of the process.
  static std::unordered_map<std::string, std::string> mRemoteCollections GUARDED_BY(mRemoteCollectionsMutex);
  static thread_safety::Mutex mRemoteCollectionsMutex;
  // Peers being fetched right now, by any client of the process.
  static std::set<std::string> mRemoteCollectionsUnderUpdate GUARDED_BY(mRemoteCollectionsUnderUpdateMutex);
  static thread_safety::Mutex mRemoteCollectionsUnderUpdateMutex;
  static std::map<std::string, PeerFetch> mLastFetches GUARDED_BY(mLastFetchesMutex);
  static thread_safety::Mutex mLastFetchesMutex;
};

}  // namespace plenar

#endif
