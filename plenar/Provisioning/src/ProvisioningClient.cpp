/*
 * Listens on one interface for multicast announcements of peers' collection digests. When a peer
 * has a newer collection than the manifest cache holds, it fetches that collection over TCP and
 * hands it to the cache. Run starts the listener thread, or a background retry while the interface
 * is missing. The listener filters announcements by digest form, own address and trust list, asks
 * the shared PeerTable whether a fetch may start, and launches FetchWorker threads. Each worker
 * waits for its due time, fetches, and keeps taking whatever fetch Finished hands back. Stop wakes
 * every wait, closes the receiver, disconnects open fetches and joins the listener.
 */
#include "ProvisioningClient.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "DOZLogging.h"
#include "ExchangeStatus.h"
#include "PlenarConstants.h"
#include "SocketHelper.h"
#include "TcpClientConnector.h"

namespace plenar {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

// Both members are static, shared by every client instance, so the peer and collection bounds
// cover all interfaces together.
PeerTable ProvisioningClient::mPeers;
thread_safety::Mutex ProvisioningClient::mAdmissionMutex;

namespace {

constexpr std::size_t kCollectionDigestLength = 32;
constexpr std::size_t kReadChunk = 1500;
constexpr auto kUntrustedLogInterval = std::chrono::seconds(10);

// Only a collection digest (32 lower-case hexadecimal characters) can ever match what the cache computes;
// anything else in an announcement is a stranger's noise, not worth a connection or a log line.
bool IsCollectionDigest(const std::string& text) {
  // Exactly 32 characters from 0-9 and a-f. A string of the right length holding an upper-case "A"
  // fails, and so does a 31-character one.
  return text.size() == kCollectionDigestLength &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

ProvisioningClient::ProvisioningClient(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                                       UdpMulticastClientSocketConfig udpConfig,
                                       std::shared_ptr<ProtocolHandler> codec,
                                       std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                                       unsigned long maxMessageSize, unsigned short tcpPort,
                                       unsigned int retryInterval, int priority)
    : name_(name + "-client"),
      cache_(std::move(cache)),
      udpConfig_(std::move(udpConfig)),
      codec_(std::move(codec)),
      logger_("ProvisioningClient-" + name),
      threadHandler_(std::move(threadHandler)),
      maxMessageSize_(maxMessageSize),
      tcpPort_(tcpPort),
      retryInterval_(retryInterval),
      running_(false),
      ownAnnouncement_(false),
      priority_(priority),
      generation_(0),
      ownAddresses_(udpConfig_.interfaceName) {}

ProvisioningClient::~ProvisioningClient() {
  if (running_ || listeningThread_.joinable()) {
    Stop();
  }
  // Tracked workers capture this, so the destructor waits for all of them before the members go
  // away.
  workers_.WaitUntilIdle();
}

void ProvisioningClient::Run() {
  thread_safety::MutexLock runLock(runMutex_);
  if (running_) {
    DOZLogging::LogWarning(logger_.SubLog("already running"));
    return;
  }
  running_ = true;
  // Each Run gets a new generation, so a background retry left over from an earlier Run stops,
  // even if Run was called again after Stop.
  const uint64_t generation = ++generation_;
  DOZLogging::LogInfo(logger_.SubLog("Starting manifest listener service. Instance Id: '" + name_ + "'"));
  if (!StartUdpReceiver()) {
    DOZLogging::LogWarning(logger_.SubLog("Network interface '" + udpConfig_.interfaceName +
                                          "' not found for: '" + name_ + "'"));
    try {
      threadHandler_->StartThread(
          workers_.Track([this, generation] { StartUdpReceiverInBackground(generation); }), "provClNetCheck");
    } catch (const std::system_error& error) {
      DOZLogging::LogError(
          logger_.SubLog(std::string("Could not start the worker provClNetCheck: ") + error.what()));
    }
  }
}

void ProvisioningClient::Shutdown() {
  DOZLogging::LogInfo(logger_.SubLog("Shutting down Provisioning Client"));
  Stop();
}

void ProvisioningClient::Stop() {
  DOZLogging::LogInfo(logger_.SubLog("Stopping Provisioning Client"));
  ExchangeStatus::Set(udpConfig_.interfaceName, "client", "stopped");
  thread_safety::MutexLock runLock(runMutex_);
  running_ = false;
  // Wakes StartUdpReceiverInBackground, which waits on retry_ and releases runMutex_ meanwhile.
  retry_.notify_all();
  {
    thread_safety::MutexLock pauseLock(pauseMutex_);
    // Notified under pauseMutex_: a waiter that read running_ as true under that mutex is already
    // waiting, so it cannot miss this wake-up.
    pause_.notify_all();
  }
  if (udpReceiver_ != nullptr) {
    // Closing the receiver makes a blocking Receive return a negative count, and the listener then
    // leaves its loop because running_ is false.
    udpReceiver_->Close();
  }
  {
    thread_safety::MutexLock lock(fetchMutex_);
    for (auto& connection : fetchConnections_) {
      connection.second->Disconnect();
    }
    fetchConnections_.clear();
  }
  if (listeningThread_.joinable()) {
    // Joined only after the receiver is closed; otherwise the listener could stay blocked in
    // Receive.
    listeningThread_.join();
  }
  udpReceiver_.reset();
}

// Until the first successful announcement of its own, no fetch is launched, though peers are still
// recorded.
void ProvisioningClient::UdpBroadcastMsgSent() { ownAnnouncement_ = true; }

void ProvisioningClient::ForgetAllPeers() { mPeers.Clear(); }

std::vector<PeerFetch> ProvisioningClient::LastFetches() { return mPeers.LastFetches(); }

void ProvisioningClient::SetLimits(const ProvisioningLimits& limits) { mPeers.SetLimits(limits); }

ProvisioningStatistics ProvisioningClient::Statistics() { return mPeers.Statistics(); }

bool ProvisioningClient::StartUdpReceiver() {
  // An interface index of 0 means no interface of that name exists right now.
  if (SocketHelper::GetNetworkInterfaceIndex(udpConfig_.interfaceName) == 0) {
    DOZLogging::LogDebug(logger_.SubLog("Network interface '" + udpConfig_.interfaceName +
                                        "' does not exist for: '" + name_ + "'"));
    ExchangeStatus::Set(udpConfig_.interfaceName, "client", "missing", "the interface does not exist");
    return false;
  }
  udpReceiver_ = std::make_shared<brimor_socket::UdpMulticastReceiverSocket>(
      udpConfig_.port, udpConfig_.address, udpConfig_.group, udpConfig_.interfaceName);
  listeningThread_ = std::thread([this] { ListenManifestBroadcast(); });
  pthread_setname_np(listeningThread_.native_handle(), "udpReceiver");
  ExchangeStatus::Set(udpConfig_.interfaceName, "client", "up");
  return true;
}

void ProvisioningClient::StartUdpReceiverInBackground(uint64_t generation) {
  thread_safety::MutexLock lock(runMutex_);
  // Retries every retryInterval_ ms until the interface appears, Stop is called, or a newer Run
  // supersedes this one. StartUdpReceiver runs with runMutex_ held.
  while (!StoppedSince(generation)) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryInterval_);
    bool timedOut = false;
    while (!timedOut && !StoppedSince(generation)) {
      // WaitUntil returns false on time-out; the loop also rides out early or spurious wake-ups.
      timedOut = !lock.WaitUntil(retry_, due);
    }
    if (StoppedSince(generation)) {
      break;
    }
    if (StartUdpReceiver()) {
      break;
    }
  }
}

bool ProvisioningClient::StoppedSince(uint64_t generation) const {
  return !running_ || generation_ != generation;
}

void ProvisioningClient::ListenManifestBroadcast() {
  // The loop works on its own copy of the shared pointer, so the socket object outlives any reset
  // of udpReceiver_ while the loop runs.
  const std::shared_ptr<brimor_socket::UdpMulticastReceiverSocket> receiver = udpReceiver_;
  std::vector<unsigned char> buffer(ANNOUNCEMENT_BUFFER_SIZE);
  while (running_) {
    brimor_socket::UdpMulticastInfo info;
    const long received = receiver->Receive(buffer.data(), buffer.size(), &info);
    if (received < 0) {
      if (!running_) {
        break;  // Stop closed the receiver
      }
      DOZLogging::LogError(logger_.SubLog("Error when listening Manifest Digest messages"));
      // A socket that failed for good would otherwise fail again at once, in a tight loop.
      thread_safety::MutexLock lock(pauseMutex_);
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryInterval_);
      bool timedOut = false;
      while (!timedOut && running_) {
        timedOut = !lock.WaitUntil(pause_, due);
      }
      continue;
    }
    if (received == 0) {
      continue;
    }
    const std::string digest = codec_->ParseCollectionAnnounceMsg(
        std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received)));
    // The digest that stands for an empty collection is let through, though it need not pass the
    // hexadecimal check.
    const bool empty = digest == EMPTY_COLLECTION_DIGEST;
    if (!empty && !IsCollectionDigest(digest)) {
      continue;
    }
    const std::string& peer = info.address;
    if (!Acceptable(peer)) {
      continue;
    }
    // first is true only when the cache holds a non-empty digest equal to the announced one;
    // second is the stored digest, "" if none.
    const std::pair<bool, std::string> upToDate = IsRemoteCollectionUpToDate(peer, digest);
    // An empty collection is worth fetching only from a peer whose manifests are stored here: they were
    // withdrawn, and what they granted must go too.
    if (empty && (upToDate.second.empty() || upToDate.second == EMPTY_COLLECTION_DIGEST)) {
      continue;
    }
    const bool announced = ownAnnouncement_;
    // Every accepted announcement goes to the table, even when up to date or before our own
    // announcement, so lastHeard stays current and met wishes are cleared.
    PeerTable::Fetch fetch = mPeers.Heard(peer, udpConfig_.interfaceName, digest, upToDate.second, announced);
    if (upToDate.first) {
      continue;
    }
    // The table may still have handed out a fetch here; it is not started.
    if (!announced) {
      DOZLogging::LogInfo(logger_.SubLog(
          "Skip requesting remote collection as UDP broadcast has not been successful in instance: " +
          name_));
      continue;
    }
    if (fetch.digest.empty()) {
      continue;  // being fetched or waiting for a slot; the digest waits in its record
    }
    DOZLogging::LogInfo(logger_.SubLog("New/Updated remote collection available from " + peer +
                                       " Stored digest: " + upToDate.second + " Received digest: " + digest));
    StartFetch(std::move(fetch));
  }
}

bool ProvisioningClient::Acceptable(const std::string& peer) {
  // Announcements from this host are warned about once per client; untrusted ones get a
  // rate-limited warning with a count.
  if (ownAddresses_.IsOwn(peer)) {
    mPeers.CountOwnAddressIgnored();
    if (!ownAddressLogged_) {
      ownAddressLogged_ = true;
      DOZLogging::LogWarning(logger_.SubLog("Announcement from this computer's own address " + peer +
                                            " ignored; later ones are ignored without a word"));
    }
    return false;
  }
  if (!trust_.Allows(peer)) {
    mPeers.CountUntrustedIgnored();
    ++untrustedSinceLog_;
    const auto now = std::chrono::steady_clock::now();
    // A default time point means never logged, so the first untrusted announcement is logged at
    // once. After that, 25 arriving within 10 s produce one line stating 25, and the counter
    // restarts.
    if (untrustedLoggedAt_ == std::chrono::steady_clock::time_point{} ||
        now - untrustedLoggedAt_ >= kUntrustedLogInterval) {
      DOZLogging::LogWarning(logger_.SubEntry()
                             << "Announcement from " << peer << ", which is not on the trust list of "
                             << udpConfig_.interfaceName << ", ignored ("
                             << std::to_string(untrustedSinceLog_)
                             << " from untrusted addresses since the last such line)");
      untrustedLoggedAt_ = now;
      untrustedSinceLog_ = 0;
    }
    return false;
  }
  return true;
}

std::pair<bool, std::string> ProvisioningClient::IsRemoteCollectionUpToDate(const std::string& peer,
                                                                            const std::string& digest) {
  const std::string stored = cache_->GetCollectionDigest(peer);
  // An empty stored digest never counts as up to date.
  return {!stored.empty() && stored == digest, stored};
}

void ProvisioningClient::StartFetch(PeerTable::Fetch fetch) {
  DOZLogging::LogInfo(logger_.SubEntry() << "Start provisioning client thread with priority " << priority_);
  try {
    // The worker holds its own copy of the fetch and is tracked by workers_, so the destructor
    // waits for it.
    threadHandler_->StartThread(workers_.Track([this, fetch] { FetchWorker(fetch); }), priority_,
                                "prov-client");
  } catch (const std::system_error& error) {
    DOZLogging::LogError(
        logger_.SubLog(std::string("Could not start the worker prov-client: ") + error.what()));
    // The slot is free again; whatever is due next waits for the next announcement.
    mPeers.Finished(
        {fetch.peer, udpConfig_.interfaceName, fetch.digest, std::chrono::system_clock::now(), "not started"},
        [](const std::string&) { return std::string(); });
  }
}

void ProvisioningClient::FetchWorker(PeerTable::Fetch fetch) {
  std::mt19937 random(std::random_device{}());
  // The wait until the due time gets a random extra 0 to FETCH_SPREAD_MS milliseconds. A due time
  // already past gives a negative part, and Pause then returns at once.
  std::uniform_int_distribution<int> spread(0, FETCH_SPREAD_MS);
  while (!fetch.digest.empty()) {
    std::string result = "stopped";
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          fetch.notBefore - std::chrono::steady_clock::now()) +
                      std::chrono::milliseconds(spread(random));
    if (running_ && Pause(wait)) {
      // Taken just before connecting, so a digest announced during the wait replaces the one the
      // fetch was started with.
      mPeers.Latest(fetch);
      result = RemoteServiceHandler(fetch.peer, tcpPort_, udpConfig_.interfaceName, fetch.digest);
    }
    const PeerFetch ended{fetch.peer, udpConfig_.interfaceName, fetch.digest,
                          std::chrono::system_clock::now(), result};
    // Finished frees the slot and may hand this worker the next due fetch on the interface. The
    // loop ends when it returns no digest.
    fetch =
        mPeers.Finished(ended, [this](const std::string& peer) { return cache_->GetCollectionDigest(peer); });
    if (!running_ && !fetch.digest.empty()) {
      // Stopping: the slot just taken is given back at once.
      mPeers.Finished(
          {fetch.peer, udpConfig_.interfaceName, fetch.digest, std::chrono::system_clock::now(), "stopped"},
          [](const std::string&) { return std::string(); });
      break;
    }
  }
}

bool ProvisioningClient::Pause(std::chrono::milliseconds delay) {
  thread_safety::MutexLock lock(pauseMutex_);
  const auto due = std::chrono::steady_clock::now() + delay;
  while (running_ && std::chrono::steady_clock::now() < due) lock.WaitUntil(pause_, due);
  return running_;
}

std::chrono::milliseconds ProvisioningClient::FetchDeadline() const {
  const ProvisioningLimits limits = mPeers.Limits();
  // The deadline is the connect time-out plus a base, plus the time needed to move maxMessageSize_
  // bytes at minTransferRate bytes per second. For example, 1,000,000 bytes at 10,000 B/s adds
  // 100,000 ms.
  return std::chrono::milliseconds(CONNECT_TIMEOUT_MS + FETCH_DEADLINE_BASE_MS) +
         std::chrono::milliseconds(static_cast<uint64_t>(maxMessageSize_) * 1000 / limits.minTransferRate);
}

std::string ProvisioningClient::RemoteServiceHandler(const std::string& peer, unsigned short port,
                                                     const std::string& interfaceName,
                                                     const std::string& digest) {
  // Taken before connecting, so the time spent connecting counts against the deadline.
  const auto deadline = std::chrono::steady_clock::now() + FetchDeadline();
  brimor_socket::TcpClientConnector connector(peer, port, REPLY_TIMEOUT_MS, interfaceName,
                                              "ProvisioningClient-" + interfaceName + "-",
                                              CONNECT_TIMEOUT_MS);
  std::shared_ptr<StreamCommunicatorIf> connection = connector.EstablishConnection();
  if (connection == nullptr) {
    DOZLogging::LogError(
        logger_.SubLog("Failed to request remote collection from " + peer + ". Failed to open connection"));
    return "cannot connect";
  }
  DOZLogging::LogInfo(logger_.SubLog("Requesting remote collection from " + peer + " digest: " + digest));
  bool registered = false;
  {
    // Checked under the fetch mutex: a connection entered after Stop emptied the map would never be
    // disconnected by it.
    thread_safety::MutexLock lock(fetchMutex_);
    if (running_) {
      // Connections are keyed by socket handle, so Stop can disconnect every one still open.
      fetchConnections_[connection->GetSocketHandle()] = connection;
      registered = true;
    }
  }
  std::string reply;
  if (!registered) {
    connection->Disconnect();
  } else if (SendClientRequestMsg(connection, digest)) {
    reply = PollManifests(connection, peer, deadline);
  } else {
    DOZLogging::LogError(
        logger_.SubLog("Failed to request remote collection from " + peer + ". Cannot send request"));
  }
  DisconnectClient(connection);
  if (reply.empty()) {
    DOZLogging::LogWarning(
        logger_.SubLog("No data received from " + peer + " after remote collection request."));
    // An empty reply from a connection that was never registered means Stop had begun, not that
    // the peer failed to answer.
    return registered ? "no answer" : "stopped";
  }
  DOZLogging::LogInfo(logger_.SubLog("Remote collection received from " + peer));
  return ProcessRemoteManifests(peer, reply, digest);
}

bool ProvisioningClient::SendClientRequestMsg(std::shared_ptr<StreamCommunicatorIf> connection,
                                              const std::string& digest) {
  const std::string payload = codec_->CreateClientRequestMsg(digest);
  std::vector<uint8_t> frame;
  // A frame is the payload length as written by InsertMsgLength, followed by the serialized
  // request.
  SocketHelper::InsertMsgLength(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return connection->Write(frame) > 0;
}

std::string ProvisioningClient::PollManifests(std::shared_ptr<StreamCommunicatorIf> connection,
                                              const std::string& peer,
                                              std::chrono::steady_clock::time_point deadline) {
  // A wait for the next piece: the reply time-out, or what is left of the deadline.
  const auto wait = [deadline] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each wait is the reply time-out capped by the time left. With 3000 ms left and a 5000 ms
    // time-out it is 3000 ms; past the deadline it is 0.
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(REPLY_TIMEOUT_MS, left.count())));
  };
  if (connection->Poll(wait()) <= 0) {
    DOZLogging::LogError(
        logger_.SubLog("Failed to request remote collection from " + peer + ". Connection timeout."));
    return {};
  }
  const uint32_t length = SocketHelper::ReadMsgLength(connection);
  // A length of 0 is treated as no reply.
  if (length == 0) {
    DOZLogging::LogWarning(
        logger_.SubLog("Message length not received from " + peer + " after remote collection request."));
    return {};
  }
  // Read straight into the text the codec parses: a collection is never copied whole before its checks.
  std::string collected;
  unsigned char chunk[kReadChunk];
  bool discarded = false;
  // A peer that stalls mid-reply is given the reply time-out for each piece, and all pieces together the
  // fetch's deadline: a peer that trickles a byte now and then holds no worker for long.
  bool cutShort = false;  // the deadline, not the reply time-out, ended the last wait
  for (;;) {
    const int waitMs = wait();
    if (connection->Poll(waitMs) <= 0) {
      // A wait shorter than the full reply time-out was cut by the deadline, which the log below
      // tells apart from a stall.
      cutShort = waitMs < REPLY_TIMEOUT_MS;
      break;
    }
    const long read = connection->Read(chunk, sizeof(chunk));
    if (read <= 0) {
      break;
    }
    // The check uses >=, so a reply reaching maxMessageSize_ exactly is also refused, and nothing
    // read so far is kept.
    if (collected.size() + static_cast<std::size_t>(read) >= maxMessageSize_) {
      DOZLogging::LogError(logger_.SubLog("Manifest provisioning message max size exceeded."));
      collected.clear();
      discarded = true;
      break;
    }
    collected.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(read));
    // Reading stops once the announced length is reached. Extra bytes in the last chunk make the
    // sizes differ, and the check below rejects the reply.
    if (collected.size() >= length) {
      break;
    }
  }
  if (cutShort && collected.size() < length) {
    DOZLogging::LogError(logger_.SubEntry()
                         << "Fetch from " << peer << " ended at its deadline with "
                         << std::to_string(collected.size()) << " of " << std::to_string(length) << " bytes");
  }
  if (discarded || collected.size() != length) {
    DOZLogging::LogError(logger_.SubLog("Expected message size is different from message size read"));
    return {};
  }
  return collected;
}

std::string ProvisioningClient::ProcessRemoteManifests(const std::string& peer, const std::string& reply,
                                                       const std::string& requestedDigest) {
  std::vector<ManifestCacheIf::Manifest> manifests;
  const std::string received = codec_->DecomposeManifestCollection(reply, &manifests);
  // Only a collection carrying exactly the requested digest is stored.
  if (!received.empty() && received == requestedDigest) {
    // Checked and stored under one lock, an update of a collection held here included: a fetch of another
    // peer could otherwise drop this collection in between to make room, and the update would bring it
    // back beyond the bound.
    thread_safety::MutexLock admission(mAdmissionMutex);
    // Room is made only for a peer with no collection here yet; an update replaces the peer's own
    // collection.
    if (cache_->GetCollectionDigest(peer).empty()) MakeRoomForCollection(peer);
    cache_->HandleRemoteManifestCollection(peer, received, manifests);
    // Read back from the cache, because HandleRemoteManifestCollection reports nothing; a digest
    // that differs means the cache refused the collection.
    return cache_->GetCollectionDigest(peer) == received ? "stored" : "rejected by the manifest cache";
  }
  // An empty requested digest can only meet an empty or unreadable reply here, and both count as
  // unreadable.
  if (received.empty() && requestedDigest.empty()) {
    DOZLogging::LogError(logger_.SubLog("Failed to process remote collection"));
    return "unreadable reply";
  }
  DOZLogging::LogError(logger_.SubLog("Received version digest '" + received +
                                      "' does not match the requested one, which is " + requestedDigest +
                                      ". Received collection is dropped.'"));
  // A reply that decoded to some digest other than the one requested is told apart from one that
  // did not decode at all.
  return received.empty() ? "unreadable reply" : "other digest than announced";
}

void ProvisioningClient::MakeRoomForCollection(const std::string& peer) {
  std::vector<std::string> collections;
  for (const auto& entry : cache_->GetAllRemoteCollectionDigests()) collections.push_back(entry.first);
  // CollectionToDrop returns "" while the number of collections is below the bound, and also when
  // every candidate is being fetched.
  const std::string victim = mPeers.CollectionToDrop(collections);
  if (victim.empty()) return;
  DOZLogging::LogInfo(logger_.SubEntry()
                      << "Collection of " << victim << " dropped to make room for " << peer
                      << ": it was heard least recently of " << std::to_string(collections.size())
                      << " remote collections, the most kept");
  cache_->DropRemoteCollection(victim);
}

void ProvisioningClient::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> connection) {
  if (!running_) {
    return;  // Stop has disconnected every connection
  }
  thread_safety::MutexLock lock(fetchMutex_);
  const auto entry = fetchConnections_.find(connection->GetSocketHandle());
  // The pointer is compared as well as the handle, so only this exact connection is disconnected
  // and removed, never another entry under the same handle.
  if (entry != fetchConnections_.end() && entry->second == connection) {
    entry->second->Disconnect();
    fetchConnections_.erase(entry);
  }
}

}  // namespace plenar
