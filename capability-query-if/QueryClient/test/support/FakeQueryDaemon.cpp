/*
 * Two fake servers for tests, each listening on a UNIX-domain server connector at a path resolved
 * under BRIMOR_ROOT and accepting on its own thread. FakeQueryDaemon starts one worker thread per
 * accepted connection. The worker reads client frames, records each query, runs the current
 * responder and writes the answer under writeMutex_, which it shares with SendCacheInvalidated.
 * FakeDigestNotifier sends the current digest to each new subscriber as it connects, and every
 * published digest to all subscribers. Both destructors set stopping_ and close the listener
 * before joining the accept thread, and only then disconnect what was accepted.
 */
#include "FakeQueryDaemon.h"

#include <filesystem>
#include <utility>

#include "BrimorRoot.h"
#include "CapabilityQueryProtocol.h"

namespace query_client_test {

using brimor_socket::StreamCommunicatorIf;
using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::QueryRequestItem;

const char* const kDefaultQuerySocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/PlnrCapabilityQueryIf";
const char* const kNotificationSocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/manifestnotificationsocket";

std::string QuerySocketPath(const std::string& name) {
  return "/var/run/adaptive/doz/vorsk-qelt/plenar/" + name;
}

namespace {

// Upper bound for every wait helper of both fakes; a wait that reaches it reports false instead of
// hanging the test.
constexpr std::chrono::seconds kWaitLimit(20);

// The connector binds at the path resolved under BRIMOR_ROOT, so the parent directory of that
// resolved path has to exist first.
std::unique_ptr<brimor_socket::UnixStreamServerConnector> Listen(const std::string& systemPath,
                                                                 const std::string& name) {
  std::filesystem::create_directories(
      std::filesystem::path(brimor_root::ResolvePath(systemPath)).parent_path());
  return std::make_unique<brimor_socket::UnixStreamServerConnector>(systemPath, -1, name, false);
}

}  // namespace

// The accept thread is started in the body, so server_, responder_ and the other members are fully
// initialized before AcceptLoop first touches them.
FakeQueryDaemon::FakeQueryDaemon(const std::string& systemPath)
    : server_(Listen(systemPath, "FakeQueryDaemon")), responder_(&FakeQueryDaemon::DefaultAnswer) {
  acceptThread_ = std::thread(&FakeQueryDaemon::AcceptLoop, this);
}

// Order matters: stopping_ makes AcceptLoop return instead of retrying, and CloseConnection
// releases a blocked EstablishConnection so the join can finish. Disconnecting the clients makes
// each worker's read fail so Serve returns. Workers are swapped out and joined without mutex_
// held, because Serve takes mutex_ and joining under it could deadlock.
FakeQueryDaemon::~FakeQueryDaemon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  server_->CloseConnection();
  acceptThread_.join();
  DisconnectClients();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

// kInvalidQuery, or any type not listed, yields an empty vector, which Serve treats as "close this
// connection without answering".
std::vector<uint8_t> FakeQueryDaemon::DefaultAnswer(const QueryRequestItem& query) {
  using namespace capability_query_if;
  switch (query.type) {
    case kActionQuery:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kActionResponse, false, query.requestId);
    case kServiceOfferingQuery:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kServiceOfferingResponse, false,
                                                                 query.requestId);
    case kSecurityLevelQuery:
      return CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(kSecurityLevelUnknown,
                                                                             query.requestId);
    case kClientCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(kNoCapabilitiesFound, {},
                                                                                  query.requestId);
    case kServerCapabilitiesQuery:
      return CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(kNoCapabilitiesFound, {},
                                                                                  query.requestId);
    case kReloadManifests:
      return CapabilityQueryProtocol::ConstructServerResponseMsg(kReloadManifestsResponse, true,
                                                                 query.requestId);
    case kInvalidQuery:
      break;
  }
  return {};
}

void FakeQueryDaemon::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void FakeQueryDaemon::SetCloseAfterAnswer(bool close) {
  std::lock_guard<std::mutex> lock(mutex_);
  closeAfterAnswer_ = close;
}

std::vector<QueryRequestItem> FakeQueryDaemon::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::size_t FakeQueryDaemon::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

bool FakeQueryDaemon::WaitForConnections(std::size_t count) const {
  // wait_for evaluates the predicate with mutex_ held; the result is true once at least `count`
  // connections were registered, false after kWaitLimit.
  return WaitUntil([this, count] { return clients_.size() >= count; });
}

bool FakeQueryDaemon::WaitForQueries(std::size_t count) const {
  return WaitUntil([this, count] { return received_.size() >= count; });
}

bool FakeQueryDaemon::WaitUntil(const std::function<bool()>& condition) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, condition);
}

// The client list is copied under mutex_ so the writes run without it. writeMutex_ keeps this
// frame from interleaving its bytes with an answer a worker is writing on the same connection.
// clients_ is never pruned, so closed connections are written to as well.
void FakeQueryDaemon::SendCacheInvalidated() {
  const std::vector<uint8_t> frame = CapabilityQueryProtocol::ConstructCacheInvalidatedMsg();
  std::vector<std::shared_ptr<StreamCommunicatorIf>> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients = clients_;
  }
  std::lock_guard<std::mutex> writeLock(writeMutex_);
  for (const auto& client : clients) {
    client->Write(frame);
  }
}

// Disconnect runs outside mutex_; the entries stay in clients_, so ConnectionCount still counts
// them afterwards.
void FakeQueryDaemon::DisconnectClients() {
  std::vector<std::shared_ptr<StreamCommunicatorIf>> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients = clients_;
  }
  for (const auto& client : clients) {
    client->Disconnect();
  }
}

void FakeQueryDaemon::AcceptLoop() {
  while (true) {
    {
      // The connector pauses a second when asked to accept after it was closed.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return;
      }
    }
    // Blocks until a peer connects or the listener is closed by the destructor.
    std::shared_ptr<StreamCommunicatorIf> connection = server_->EstablishConnection();
    std::lock_guard<std::mutex> lock(mutex_);
    // Rechecked after accepting: a connection that arrives during shutdown is dropped, not
    // registered, so no worker starts once the destructor is collecting them.
    if (stopping_) {
      if (connection) {
        connection->Disconnect();
      }
      return;
    }
    if (!connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a broken listener must not spin
      continue;
    }
    clients_.push_back(connection);
    // The worker is started while mutex_ is held; this cannot deadlock, because Serve takes mutex_
    // only after its first read completes.
    workers_.emplace_back(&FakeQueryDaemon::Serve, this, connection);
    changed_.notify_all();
  }
}

// Any read status other than kReadOk ends the loop, for example when the client or
// DisconnectClients closes the connection.
void FakeQueryDaemon::Serve(std::shared_ptr<StreamCommunicatorIf> connection) {
  while (true) {
    const auto read = CapabilityQueryProtocol::ReadClientMessage(*connection);
    if (read.first != capability_query_if::kReadOk) {
      break;
    }
    Responder responder;
    bool closeAfterAnswer = false;
    {
      // The query is recorded, and the responder and close flag are copied, in one locked step. A
      // SetResponder call made while a query is being answered therefore affects only the next
      // query.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(read.second);
      responder = responder_;
      closeAfterAnswer = closeAfterAnswer_;
      changed_.notify_all();
    }
    // The responder runs without mutex_ held, so a slow responder does not block Received,
    // SetResponder or the wait helpers.
    const std::vector<uint8_t> answer = responder(read.second);
    if (answer.empty()) {
      break;
    }
    {
      std::lock_guard<std::mutex> writeLock(writeMutex_);
      connection->Write(answer);
    }
    if (closeAfterAnswer) {
      break;
    }
  }
  // Reached on every exit from the loop, so each served connection is closed from the daemon side
  // as well.
  connection->Disconnect();
}

FakeDigestNotifier::FakeDigestNotifier(const std::string& systemPath, std::string currentDigest)
    : server_(Listen(systemPath, "FakeDigestNotifier")), digest_(std::move(currentDigest)) {
  acceptThread_ = std::thread(&FakeDigestNotifier::AcceptLoop, this);
}

// Same shutdown order as the query daemon; here there are no worker threads to join.
FakeDigestNotifier::~FakeDigestNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  server_->CloseConnection();
  acceptThread_.join();
  DisconnectSubscribers();
}

// Runs under the same lock as AcceptLoop's registration. A subscriber that connects concurrently
// therefore gets either the old digest on connecting plus this one, or only this one; it never
// misses it and never gets it twice.
void FakeDigestNotifier::Publish(const std::string& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  digest_ = digest;
  for (const auto& subscriber : subscribers_) {
    subscriber->Write(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  }
}

bool FakeDigestNotifier::WaitForSubscribers(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [this, count] { return subscribers_.size() >= count; });
}

void FakeDigestNotifier::DisconnectSubscribers() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& subscriber : subscribers_) {
    subscriber->Disconnect();
  }
}

void FakeDigestNotifier::AcceptLoop() {
  while (true) {
    {
      // The connector pauses a second when asked to accept after it was closed.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return;
      }
    }
    std::shared_ptr<StreamCommunicatorIf> connection = server_->EstablishConnection();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (connection) {
        connection->Disconnect();
      }
      return;
    }
    if (!connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a broken listener must not spin
      continue;
    }
    // The current digest is written before the connection is registered, so Publish cannot reach a
    // subscriber ahead of its initial digest.
    connection->Write(reinterpret_cast<const unsigned char*>(digest_.data()), digest_.size());
    subscribers_.push_back(connection);
    changed_.notify_all();
  }
}

}  // namespace query_client_test
