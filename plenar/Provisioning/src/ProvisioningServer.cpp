/*
 * Runs one interface's side that others fetch from: a multicast announcer of the local collection
 * digest and a TCP server that hands out the collection. Run checks that the interface exists,
 * then opens the sender and connector, starts the announcing thread and starts the TCP server. If
 * that does not succeed, a tracked worker retries every retry interval until Stop or a newer Run.
 * The announcing thread waits on an AnnouncementSchedule under waitMutex_ for a regular or a
 * change announcement, rebuilds the codec's collection whenever the digest moves, and reports the
 * first successful send through the callback. Each request worker compares the requested digest
 * with currentDigest_, guarded by digestMutex_, and answers with either the full collection or an
 * empty one.
 */
#include "ProvisioningServer.h"

#include <chrono>
#include <system_error>

#include "DOZLogging.h"
#include "ExchangeStatus.h"
#include "PlenarConstants.h"
#include "SocketHelper.h"

namespace plenar {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogging;

ProvisioningServer::ProvisioningServer(std::string name, std::shared_ptr<ManifestCacheIf> cache,
                                       UdpMulticastServerSocketConfig udpConfig,
                                       std::shared_ptr<ProtocolHandler> codec,
                                       std::shared_ptr<thread_handler::ThreadHandler> threadHandler,
                                       TcpSocketConfig tcpConfig, unsigned int retryInterval,
                                       std::function<void()> onFirstAnnouncement, uint32_t firstPeriodMs)
    : name_(name + "-server"),
      cache_(std::move(cache)),
      currentDigest_(EMPTY_COLLECTION_DIGEST),
      udpConfig_(std::move(udpConfig)),
      codec_(std::move(codec)),
      threadHandler_(std::move(threadHandler)),
      tcpConfig_(std::move(tcpConfig)),
      logger_("ProvisioningServer-" + name),
      retryInterval_(retryInterval),
      firstPeriodMs_(firstPeriodMs),
      running_(false),
      generation_(0),
      changePending_(false),
      firstAnnouncement_(false),
      onFirstAnnouncement_(std::move(onFirstAnnouncement)),
      server_("ProvisioningServer", kConnectionLimits, threadHandler_) {}

ProvisioningServer::~ProvisioningServer() {
  // After Stop, server_ is stopped and joined once more. The destructor then waits for the tracked
  // retry workers and the request workers, since both capture this.
  if (running_ || udpSenderThread_.joinable()) {
    Stop();
  }
  server_.Stop();
  server_.Join();
  workers_.WaitUntilIdle();
  server_.WaitForWorkers();
}

void ProvisioningServer::Run() {
  thread_safety::MutexLock runLock(runMutex_);
  if (running_) {
    DOZLogging::LogWarning(logger_.SubLog("already running"));
    return;
  }
  uint64_t generation;
  {
    thread_safety::MutexLock waitLock(waitMutex_);
    running_ = true;
    generation = ++generation_;
  }
  DOZLogging::LogInfo(logger_.SubLog("Starting manifest provisioning service. Instance Id: '" + name_ + "'"));
  // On false the warning is logged and a background worker keeps retrying, so Run itself never
  // blocks waiting for the interface.
  if (!StartUdpSenderAndTcpServer()) {
    DOZLogging::LogWarning(logger_.SubLog("Network interface '" + udpConfig_.interfaceName +
                                          "' not found for: '" + name_ + "'"));
    StartWorker([this, generation] { StartUdpSenderAndTcpServerInBg(generation); }, "provServNetChck");
  }
}

void ProvisioningServer::Shutdown() {
  DOZLogging::LogInfo(logger_.SubLog("Shutting down Provisioning Server"));
  Stop();
}

void ProvisioningServer::LocalCollectionChanged() {
  // Safe from any thread; several changes made before the announcing thread wakes collapse into
  // one pending flag.
  thread_safety::MutexLock lock(waitMutex_);
  changePending_ = true;
  announcement_.notify_all();
}

void ProvisioningServer::Stop() {
  DOZLogging::LogInfo(logger_.SubLog("Stopping down Provisioning Server"));
  thread_safety::MutexLock runLock(runMutex_);
  {
    thread_safety::MutexLock waitLock(waitMutex_);
    running_ = false;
    startRetry_.notify_all();
    announcement_.notify_all();
  }
  if (udpSender_ != nullptr) {
    udpSender_->Close();
  }
  server_.Stop();
  server_.Join();
  ExchangeStatus::Set(udpConfig_.interfaceName, "server", "stopped");
  // Joined only after running_ is false, because the thread leaves its loop only when WaitUntilDue
  // returns kNothing.
  if (udpSenderThread_.joinable()) {
    udpSenderThread_.join();
  }
  // Reset only after the join, so the announcing thread no longer reaches the sender through the
  // member.
  udpSender_.reset();
  tcpConnector_.reset();
}

bool ProvisioningServer::StartUdpSenderAndTcpServer() {
  // An index of 0 is taken as the interface not existing.
  if (SocketHelper::GetNetworkInterfaceIndex(udpConfig_.interfaceName) == 0) {
    DOZLogging::LogDebug(logger_.SubLog("Network interface '" + udpConfig_.interfaceName +
                                        "' does not exist for: '" + name_ + "'"));
    ExchangeStatus::Set(udpConfig_.interfaceName, "server", "missing", "the interface does not exist");
    return false;
  }
  udpSender_ = std::make_shared<brimor_socket::UdpMulticastSenderSocket>(
      udpConfig_.port, udpConfig_.address, udpConfig_.group, udpConfig_.interfaceName, udpConfig_.priority);
  tcpConnector_ = std::make_shared<brimor_socket::TcpServerConnector>(
      tcpConfig_.address, tcpConfig_.interfaceName, tcpConfig_.port, tcpConfig_.connectorName, false,
      REQUEST_TIMEOUT_MS);
  server_.Open(tcpConnector_);
  // Started after server_.Open, and before the server starts serving.
  udpSenderThread_ = std::thread([this] { BroadcastManifestDigest(); });
  pthread_setname_np(udpSenderThread_.native_handle(), "udpSender");
  const bool serving = StartTcpServer();
  ExchangeStatus::Set(udpConfig_.interfaceName, "server", serving ? "up" : "stopped",
                      serving ? "" : "the collection server cannot start");
  return serving;
}

void ProvisioningServer::StartUdpSenderAndTcpServerInBg(uint64_t generation) {
  // The whole attempt runs with waitMutex_ held, so a Stop that arrives during an attempt waits
  // for it to end before clearing running_.
  thread_safety::MutexLock lock(waitMutex_);
  while (running_ && generation_ == generation) {
    // Each round waits until retryInterval_ ms have passed, for example 200 ms, or until a notify
    // shows that Stop or a new Run ended this generation.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryInterval_);
    while (running_ && generation_ == generation && lock.WaitUntil(startRetry_, due)) {
    }
    if (!running_ || generation_ != generation || StartUdpSenderAndTcpServer()) {
      break;
    }
  }
}

void ProvisioningServer::BroadcastManifestDigest() {
  using Due = AnnouncementSchedule::Due;
  // A local copy of the shared pointer keeps the socket alive for this thread while Stop resets
  // the member.
  const std::shared_ptr<brimor_socket::UdpMulticastSenderSocket> sender = udpSender_;
  AnnouncementSchedule schedule(firstPeriodMs_);
  std::vector<uint8_t> announcement;
  bool built = false;
  for (Due due = WaitUntilDue(schedule); due != Due::kNothing; due = WaitUntilDue(schedule)) {
    const std::string digest = cache_->GetLocalCollectionDigest();
    // `built` forces the first pass to rebuild. `changed` compares the cache's digest with the one
    // last stored by UpdateLocalCollection.
    const bool changed = digest != CurrentDigest() || !built;
    if (changed) {
      // Also on the first pass, so that the held reply matches what is announced from the start.
      UpdateLocalCollection();
      // The announcement carries the stored digest, which can be newer than the one read above if
      // the cache changed in between.
      announcement = codec_->CreateCollectionAnnounceMsg(CurrentDigest());
      built = true;
    }
    // A regular announcement is sent whether or not the digest changed, and whether it succeeded
    // goes back to the schedule. A due change is sent and recorded only when the digest really
    // moved.
    if (due == Due::kRegular) {
      schedule.RegularMade(AnnouncementSchedule::Clock::now(), Announce(*sender, announcement));
    } else if (changed) {
      // A change that a regular announcement has carried already needs no announcement of its own.
      if (Announce(*sender, announcement)) {
        DOZLogging::LogInfo(
            logger_.SubLog("Changed digest '" + CurrentDigest() + "' announced at once on '" + name_ + "'"));
      }
      schedule.ChangeMade(AnnouncementSchedule::Clock::now());
    }
  }
}

AnnouncementSchedule::Due ProvisioningServer::WaitUntilDue(const AnnouncementSchedule& schedule) {
  thread_safety::MutexLock lock(waitMutex_);
  while (running_) {
    // DueAt decides from the current time and the pending flag; otherwise the thread sleeps until
    // NextDue, or until LocalCollectionChanged or Stop notifies.
    const AnnouncementSchedule::Due due = schedule.DueAt(AnnouncementSchedule::Clock::now(), changePending_);
    if (due != AnnouncementSchedule::Due::kNothing) {
      // The digest is read after this, so a change reported from here on is announced too.
      changePending_ = false;
      return due;
    }
    lock.WaitUntil(announcement_, schedule.NextDue(changePending_));
  }
  return AnnouncementSchedule::Due::kNothing;
}

bool ProvisioningServer::Announce(brimor_socket::UdpMulticastSenderSocket& sender,
                                  const std::vector<uint8_t>& announcement) {
  // An empty message means the codec could not build the announcement, so nothing is sent.
  if (announcement.empty()) {
    DOZLogging::LogError(logger_.SubLog("Error creating collection digest message"));
    return false;
  }
  if (sender.Send(announcement.data(), announcement.size()) < 0) {
    DOZLogging::LogError(logger_.SubLog("Error when sending Manifest Digest"));
    return false;
  }
  // firstAnnouncement_ is set only here and is not cleared by Stop, so the callback runs at most
  // once per server object, on the announcing thread.
  if (!firstAnnouncement_) {
    DOZLogging::LogInfo(
        logger_.SubLog("Digest '" + CurrentDigest() + "' broadcast successfully on '" + name_ + "'"));
    firstAnnouncement_ = true;
    if (onFirstAnnouncement_) {
      onFirstAnnouncement_();
    }
  }
  return true;
}

bool ProvisioningServer::StartTcpServer() {
  brimor_socket::ConnectionServer<StreamCommunicatorIf>::Handlers handlers;
  // Connections are accepted unchanged. serve runs once per connection on a worker named
  // "provServReqProc".
  handlers.open = [this](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    DOZLogging::LogInfo(logger_.SubLog("New manifest collection request on: " + name_));
    return connection;
  };
  handlers.serve = [this](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    RemoteRequestProcessor(connection);
  };
  handlers.workerName = [](unsigned long) { return std::string("provServReqProc"); };
  return server_.Start(handlers, "tcpServer");
}

void ProvisioningServer::RemoteRequestProcessor(std::shared_ptr<StreamCommunicatorIf> connection) {
  // A request is a length followed by its body. A timeout, a length of 0 or one above
  // MAX_REQUEST_SIZE closes the connection without an answer; a length of 40 with 30 bytes read
  // logs a mismatch and sends no reply.
  if (connection->Poll(REQUEST_TIMEOUT_MS) > 0) {
    const uint32_t length = SocketHelper::ReadMsgLength(connection);
    if (length != 0 && length <= MAX_REQUEST_SIZE) {
      unsigned char buffer[MAX_REQUEST_SIZE] = {};
      // One read, as the request is one small write; a peer that sends its length and then nothing is
      // not waited for beyond the request time-out.
      const long read =
          connection->Poll(REQUEST_TIMEOUT_MS) > 0 ? connection->Read(buffer, MAX_REQUEST_SIZE) : -1;
      if (read != static_cast<long>(length)) {
        DOZLogging::LogWarning(
            logger_.SubLog("Message length mismatch when reading client collection request"));
      } else {
        const std::string requested =
            codec_->ParseClientRequestMsg(std::string(reinterpret_cast<const char*>(buffer), length));
        const std::string digest = CurrentDigest();
        // Only an exact match with the digest held now earns the full collection. Anything else,
        // such as a digest that is no longer current, gets an empty collection composed with the
        // current digest.
        if (requested == digest) {
          ProvideRemoteCollection(connection);
          DOZLogging::LogInfo(logger_.SubLog("Sending local manifest collection with digest: " + digest));
        } else {
          ProvideEmptyCollection(connection);
          DOZLogging::LogWarning(
              logger_.SubLog("Digest mismatch, sending empty manifest collection. Local digest: " + digest +
                             ", requested digest: " + requested));
        }
      }
    }
  }
  DisconnectClient(connection);
}

void ProvisioningServer::ProvideRemoteCollection(std::shared_ptr<StreamCommunicatorIf> connection) {
  DOZLogging::LogDebug(logger_.SubLog("Remote Manifest Collection request received"));
  if (!SendFramed(connection, codec_->GetManifestCollection())) {
    DOZLogging::LogError(logger_.SubLog("Failed to send Remote Manifest Collection"));
  }
}

void ProvisioningServer::ProvideEmptyCollection(std::shared_ptr<StreamCommunicatorIf> connection) {
  if (!SendFramed(connection, codec_->ComposeEmptyManifestCollection(CurrentDigest()))) {
    DOZLogging::LogError(logger_.SubLog("Failed to send Empty Manifest Collection"));
  }
}

bool ProvisioningServer::SendFramed(const std::shared_ptr<StreamCommunicatorIf>& connection,
                                    const std::string& reply) {
  std::vector<uint8_t> frame;
  // The reservation leaves room for the reply plus a four-byte length prefix.
  frame.reserve(reply.size() + 4);
  SocketHelper::InsertMsgLength(frame, static_cast<uint32_t>(reply.size()));
  frame.insert(frame.end(), reply.begin(), reply.end());
  // Success means Write reported the whole frame as written; a short write counts as failure.
  return connection->Write(frame) == static_cast<long>(frame.size());
}

void ProvisioningServer::UpdateLocalCollection() {
  // The digest is stored first, so that the collection composed next carries the new digest.
  UpdateCollectionDigest();
  UpdateManifests();
}

void ProvisioningServer::UpdateCollectionDigest() {
  const std::string digest = cache_->GetLocalCollectionDigest();
  thread_safety::MutexLock lock(digestMutex_);
  currentDigest_ = digest;
}

void ProvisioningServer::UpdateManifests() {
  std::vector<ManifestCacheIf::Manifest> kept;
  for (ManifestCacheIf::Manifest& manifest : cache_->GetLocalManifests()) {
    // A manifest without a name or without content is left out of the collection.
    if (!manifest.fqn.empty() && !manifest.content.empty()) {
      kept.push_back(std::move(manifest));
    }
  }
  DOZLogging::LogVerbose(logger_.SubLog("Updated local manifest collection"));
  // The result stays with the codec, and ProvideRemoteCollection reads it back through
  // GetManifestCollection.
  codec_->ComposeManifestCollection(CurrentDigest(), kept);
}

void ProvisioningServer::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> connection) {
  if (!running_) {
    return;  // Stop has disconnected every connection
  }
  server_.Close(connection);
}

bool ProvisioningServer::StartWorker(std::function<void()> work, const std::string& threadName) {
  try {
    // Track wraps the work so that workers_.WaitUntilIdle in the destructor waits for it. A
    // failure to start the thread is caught, logged and reported as false.
    threadHandler_->StartThread(workers_.Track(std::move(work)), threadName);
    return true;
  } catch (const std::system_error& error) {
    DOZLogging::LogError(logger_.SubLog("Could not start the worker " + threadName + ": " + error.what()));
    return false;
  }
}

std::string ProvisioningServer::CurrentDigest() const {
  // Returns a copy taken under the lock, because the announcing thread writes the digest while
  // request workers read it.
  thread_safety::MutexLock lock(digestMutex_);
  return currentDigest_;
}

}  // namespace plenar
