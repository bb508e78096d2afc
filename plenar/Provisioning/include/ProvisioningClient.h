// Listens on one network interface for the digest announcements of other manifest daemons and fetches a
// peer's collection over TCP when its announced digest differs from the one the manifest cache holds for
// that peer (the cache is the one record of what is stored, so a differing announcement always fetches);
// the manifest cache validates and merges it as the collection named by the peer's IPv6 address. Fetching
// starts only after the server of the same interface has announced once (UdpBroadcastMsgSent). The empty
// collection is fetched only from a peer whose manifests are stored here (it withdrew them); announcements
// that carry no collection digest (32 lower-case hexadecimal characters) are ignored, and so are those from
// this computer's own addresses and, where the interface has a trust list, from addresses not on it.
//
// What peers can make the daemon keep or do is bounded by the process-wide peer table (PeerTable.h): peer
// records, running fetches per interface, one fetch per peer per interval (the latest announced digest
// wins), and remote collections. Each fetch has an overall deadline: the connection time-out, two seconds,
// and the time the largest allowed reply takes at the least transfer rate. Fetches start after a short
// random delay, so that the peers that all heard one change do not all knock at once.
//
// Threads: Run, Stop and Shutdown on one caller thread; "udpReceiver" listens; "prov-client" workers
// (each runs one fetch, then the next one due on its interface) and, while the interface is missing, a
// "provClNetCheck" worker come from the thread handler. Stop takes the fetch-connection and pause mutexes
// while it holds the run mutex; the admission mutex is held while a new peer's collection is merged.
#ifndef PLENAR_PROVISIONING_PROVISIONING_CLIENT_H
#define PLENAR_PROVISIONING_PROVISIONING_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DOZSubLogger.h"
#include "ManifestCacheIf.h"
#include "Mutex.h"
#include "PeerAddresses.h"
#include "PeerFetch.h"
#include "PeerTable.h"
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
  // Time a peer has to answer, per wait, in milliseconds.
  static constexpr int REPLY_TIMEOUT_MS = 500;
  // Bound of a connection attempt: longer than the kernel's first retry (1 s) of a connection that met a
  // full listen queue, which is what many peers fetching one changed computer at once run into.
  static constexpr int CONNECT_TIMEOUT_MS = 2500;
  // Fetches start after a random delay up to this many milliseconds.
  static constexpr int FETCH_SPREAD_MS = 100;
  // A fetch may take this long besides its connection and the largest reply at the least rate.
  static constexpr int FETCH_DEADLINE_BASE_MS = 2000;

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
  // Only these peers may provide collections on this interface (an empty list: any). Before Run.
  void SetTrustList(TrustList trust) { trust_ = std::move(trust); }
  // The addresses this daemon's servers listen on: announcements from them are its own. Before Run.
  void SetServerAddresses(const std::vector<std::string>& addresses) {
    ownAddresses_.SetServerAddresses(addresses);
  }
  // The last fetch of every peer the process keeps a record of, ordered by peer. Any thread.
  static std::vector<PeerFetch> LastFetches();
  // The bounds of every client of the process; before the clients run.
  static void SetLimits(const ProvisioningLimits& limits);
  static ProvisioningStatistics Statistics();

 protected:
  // Forgets every peer of the process (for tests, which run several daemons' clients in one process).
  static void ForgetAllPeers();

 private:
  bool StartUdpReceiver() REQUIRES(runMutex_);
  void StartUdpReceiverInBackground(uint64_t generation) EXCLUDES(runMutex_);
  // Stop has run, or Run again, since the Run that counted `generation`.
  bool StoppedSince(uint64_t generation) const REQUIRES(runMutex_);
  void ListenManifestBroadcast() EXCLUDES(pauseMutex_);
  // Whether an announcement from `peer` is to be looked at; logs (at most now and then) why not.
  bool Acceptable(const std::string& peer);
  // (whether `digest` is the one stored for `peer`, the stored digest or "" for an unknown peer)
  std::pair<bool, std::string> IsRemoteCollectionUpToDate(const std::string& peer, const std::string& digest);
  // Starts a worker for `fetch` (its slot taken in the peer table).
  void StartFetch(PeerTable::Fetch fetch);
  // The worker: `fetch`, then every next fetch due on this interface.
  void FetchWorker(PeerTable::Fetch fetch) EXCLUDES(pauseMutex_, fetchMutex_);
  // Waits up to `delay`; false when Stop came first.
  bool Pause(std::chrono::milliseconds delay) EXCLUDES(pauseMutex_);
  // One fetch; its result for PeerFetch::result.
  std::string RemoteServiceHandler(const std::string& peer, unsigned short port,
                                   const std::string& interfaceName, const std::string& digest)
      EXCLUDES(fetchMutex_);
  bool SendClientRequestMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection,
                            const std::string& digest);
  // The reply payload, or empty; gives up at `deadline`.
  std::string PollManifests(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection,
                            const std::string& peer, std::chrono::steady_clock::time_point deadline);
  // The fetch's result for PeerFetch::result.
  std::string ProcessRemoteManifests(const std::string& peer, const std::string& reply,
                                     const std::string& requestedDigest) EXCLUDES(mAdmissionMutex);
  // Makes room for a new peer's collection when the bound is reached.
  void MakeRoomForCollection(const std::string& peer) REQUIRES(mAdmissionMutex);
  void DisconnectClient(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection)
      EXCLUDES(fetchMutex_);
  // The whole time a fetch may take.
  std::chrono::milliseconds FetchDeadline() const;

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
  TrustList trust_;
  LocalAddresses ownAddresses_;
  // Read and written by the listening thread only.
  bool ownAddressLogged_ = false;
  std::chrono::steady_clock::time_point untrustedLoggedAt_{};
  uint64_t untrustedSinceLog_ = 0;
  thread_handler::WorkerTracker workers_;

  // Every peer any client of the process heard.
  static PeerTable mPeers;
  // Held while a new peer's collection is merged, so that two new ones cannot both pass the bound.
  static thread_safety::Mutex mAdmissionMutex;
};

}  // namespace plenar

#endif
