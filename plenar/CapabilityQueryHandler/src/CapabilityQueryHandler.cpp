/*
 * Answers framed capability queries from local clients, each admitted connection served by its own
 * worker. The worker reads a query and passes it by type to the daemon core. It then writes the
 * encoded answer under the client's write mutex and records the kind, answer and latency in the
 * statistics. Notify marks a notification pending on every session, and FlushNotification sends it
 * without blocking or leaves it to whichever thread is writing to that client at the time. The
 * stop flag, set by StopServer and by the destructor, ends the read loops and makes
 * DisconnectClient leave the closing to the server's Stop; the destructor waits for the accept
 * thread and every worker before any member is destroyed.
 */
#include "CapabilityQueryHandler.h"

#include <chrono>
#include <google/protobuf/stubs/common.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

#include "DOZLogging.h"
#include "PeerRules.h"

namespace plenar {

using brimor_socket::StreamCommunicatorIf;
using capability_query_if::CapabilityQueryProtocol;
using capability_query_if::ClientCapability;
using capability_query_if::ECapabilityQueryStatus;
using capability_query_if::QueryAction;
using capability_query_if::QueryRequestItem;
using capability_query_if::QueryService;
using capability_query_if::SecurityLevel;
using capability_query_if::ServerCapability;
using doz_logging::DOZLogging;

namespace {

const std::string kLocalCollectionPathKey = "local-collection-path";
const std::string kMaxCapabilitiesKey = "max-size-of-get-capabilities-response";

// Any status other than the three named here is counted as kInvalid.
QueryStatistics::Answer StatusAnswer(ECapabilityQueryStatus status) {
  switch (status) {
    case capability_query_if::kCapabilitiesFound:
      return QueryStatistics::kFound;
    case capability_query_if::kNoCapabilitiesFound:
      return QueryStatistics::kNotFound;
    case capability_query_if::kTooManyCapabilities:
      return QueryStatistics::kTooMany;
    default:
      return QueryStatistics::kInvalid;
  }
}

}  // namespace

// The notification frame is built once here and reused, unchanged, for every client and every
// Notify.
CapabilityQueryHandler::CapabilityQueryHandler(
    std::shared_ptr<PlenarIf> core, std::shared_ptr<brimor_socket::StreamServerConnectorIf> listener,
    std::shared_ptr<PlenarConfiguratorIf> configurator,
    std::shared_ptr<thread_handler::ThreadHandler> threadHandler)
    : core_(std::move(core)),
      listener_(std::move(listener)),
      threadHandler_(std::move(threadHandler)),
      logger_("CapabilityQueryHandler"),
      stop_(false),
      notificationFrame_(CapabilityQueryProtocol::ConstructCacheInvalidatedMsg()),
      maxCapabilities_(0),
      server_("CapabilityQueryHandler", kConnectionLimits, threadHandler_) {
  // Opened here, not in StartServer: a StopServer that comes before the accept thread starts still counts.
  server_.Open(listener_);
  // A null configurator is accepted: the collection path then stays empty and the maximum stays 0,
  // which sets off the warning below.
  if (configurator) {
    localCollectionPath_ = configurator->GetStringConfig(kLocalCollectionPathKey);
    // With a maximum of 0, any found list of one or more entries exceeds it and is answered as
    // kTooManyCapabilities, because the handlers compare with size() > maxCapabilities_.
    maxCapabilities_ = configurator->GetUIntConfig(kMaxCapabilitiesKey, PlenarConfiguratorIf::kMandatory);
  }
  // Checks that the protobuf library linked at run time is compatible with the headers this code
  // was compiled against.
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  if (maxCapabilities_ == 0) {
    DOZLogging::LogWarning(logger_.SubLog("Maximum size of GetCapabilities response is 0"));
  }
}

CapabilityQueryHandler::~CapabilityQueryHandler() {
  // Set first, so that each worker's loop ends at its next check and a worker that leaves skips
  // DisconnectClient.
  stop_ = true;
  server_.Stop();
  // Join returns once the accept thread has ended; the workers, which call back into this object,
  // are waited for on the next line.
  server_.Join();
  // Before any member goes: the workers use them.
  server_.WaitForWorkers();
}

// The handlers tie the generic connection server to this class: open wraps each admitted
// connection in a Client, serve runs its read loop, and every worker gets the same thread name.
bool CapabilityQueryHandler::StartServer() {
  DOZLogging::LogInfo(logger_.SubLog("Starting CapabilityQueryHandler"));
  Server::Handlers handlers;
  handlers.open = [this](const std::shared_ptr<StreamCommunicatorIf>& connection) {
    DOZLogging::LogDebug(logger_.SubLog("New connection"));
    // Bounds each answer write on this connection to WRITE_TIMEOUT_MS (2000 ms), so a client that
    // stops reading ties up only its own worker; a write that does not complete makes SendMessage
    // fail and ends the connection.
    brimor_socket::LimitSendTime(connection->GetSocketHandle(), WRITE_TIMEOUT_MS);
    return std::make_shared<Client>(connection);
  };
  handlers.serve = [this](const std::shared_ptr<Client>& client) { ReceiveQueries(client); };
  handlers.workerName = [](unsigned long) { return std::string("handlingQuery"); };
  return server_.Start(handlers, "capQueryServer");
}

// Only the accept thread is waited for here; workers may still be running, and the destructor
// waits for them.
void CapabilityQueryHandler::WaitUntilStopped() { server_.Join(); }

// Runs on the connection's own worker, so one connection's queries are read, handled and answered
// strictly one after another; the loop also ends without DisconnectClient when stop_ is set or the
// connection is found closed at the top of an iteration.
void CapabilityQueryHandler::ReceiveQueries(const std::shared_ptr<Client>& client) {
  StreamCommunicatorIf& connection = *client->connection;
  while (!stop_ && connection.IsOpen()) {
    // The level check keeps the debug entry from being built for every query when debug logging is
    // off.
    if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
      DOZLogging::LogDebug(logger_.SubLog("Waiting for a query"));
    }
    const std::pair<capability_query_if::ReadStatus, QueryRequestItem> read =
        CapabilityQueryProtocol::ReadClientMessage(connection);
    // A failed read, an unknown query type or an answer that did not go out whole closes only this
    // connection. A stop seen after the query also ends the loop, but DisconnectClient then does
    // nothing because StopServer closes every connection itself.
    if (read.first != capability_query_if::kReadOk || !HandleQuery(read.second, *client) ||
        (stop_ && connection.IsOpen())) {
      DisconnectClient(client);
      break;
    }
  }
}

// Builds the request each handler expects from the flat decoded item, copying only the fields that
// kind of query uses, and passes the request ID along so the client can match the answer.
bool CapabilityQueryHandler::HandleQuery(const QueryRequestItem& item, Client& client) {
  switch (item.type) {
    case capability_query_if::kActionQuery:
      return HandleActionQuery(
          QueryAction{item.domain, item.protocol, item.service, item.resource, item.action}, client,
          item.requestId);
    case capability_query_if::kServiceOfferingQuery:
      return HandleServiceOfferingQuery(QueryService{item.domain, item.protocol, item.service, item.port},
                                        client, item.requestId);
    case capability_query_if::kSecurityLevelQuery:
      return HandleSecurityLevelQuery(QueryService{item.domain, item.protocol, item.service, item.port},
                                      client, item.requestId);
    case capability_query_if::kClientCapabilitiesQuery:
      return HandleClientCapabilitiesQuery(
          ClientCapability{item.domain, item.protocol, item.service, item.resource, item.action}, client,
          item.requestId);
    case capability_query_if::kServerCapabilitiesQuery:
      return HandleServerCapabilitiesQuery(
          ServerCapability{item.domain, item.protocol, item.service, item.port, item.securityLevel}, client,
          item.requestId);
    case capability_query_if::kReloadManifests:
      return HandleReloadManifestsQuery(client, item.requestId);
    // An unknown type gets no answer; returning false makes ReceiveQueries close the connection.
    default:
      DOZLogging::LogError(logger_.SubEntry()
                           << "Invalid query type received: " << static_cast<int>(item.type));
      return false;
  }
}

bool CapabilityQueryHandler::HandleActionQuery(const QueryAction& action, Client& client,
                                               uint32_t requestId) {
  // Latency runs from here, after the query was read, to the end of the write in Answer, so it
  // covers both the core's decision and the send.
  const auto start = std::chrono::steady_clock::now();
  const bool allowed = core_->IsActionAllowed(action);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(logger_.SubEntry() << "IsActionAllowed: " << (allowed ? 1 : 0));
  }
  // A plain yes/no frame; in the statistics, allowed becomes kYes ("allowed") or kNo ("denied").
  return Answer(CapabilityQueryProtocol::ConstructServerResponseMsg(capability_query_if::kActionResponse,
                                                                    allowed, requestId),
                client, QueryStatistics::kAllowed, allowed ? QueryStatistics::kYes : QueryStatistics::kNo,
                start);
}

bool CapabilityQueryHandler::HandleServiceOfferingQuery(const QueryService& service, Client& client,
                                                        uint32_t requestId) {
  const auto start = std::chrono::steady_clock::now();
  const bool allowed = core_->IsServiceOfferingAllowed(service);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(logger_.SubEntry() << "IsServiceOfferingAllowed: " << (allowed ? 1 : 0));
  }
  return Answer(CapabilityQueryProtocol::ConstructServerResponseMsg(
                    capability_query_if::kServiceOfferingResponse, allowed, requestId),
                client, QueryStatistics::kMayOffer, allowed ? QueryStatistics::kYes : QueryStatistics::kNo,
                start);
}

bool CapabilityQueryHandler::HandleSecurityLevelQuery(const QueryService& service, Client& client,
                                                      uint32_t requestId) {
  const auto start = std::chrono::steady_clock::now();
  const SecurityLevel level = core_->GetSecurityLevel(service);
  if (DOZLogging::IsEnabled(doz_logging::kDebug)) {
    DOZLogging::LogDebug(logger_.SubEntry() << "GetSecurityLevel: " << static_cast<int>(level));
  }
  // Any other level, an unknown one for instance, is counted as inconclusive, while the frame
  // still carries the core's level unchanged.
  const QueryStatistics::Answer answer =
      level == capability_query_if::kSecurityLevelNone           ? QueryStatistics::kLevelNone
      : level == capability_query_if::kSecurityLevelAuthentic    ? QueryStatistics::kAuthentic
      : level == capability_query_if::kSecurityLevelConfidential ? QueryStatistics::kConfidential
                                                                 : QueryStatistics::kInconclusive;
  return Answer(CapabilityQueryProtocol::ConstructSecurityLevelQueryResponseMsg(level, requestId), client,
                QueryStatistics::kSecurityLevel, answer, start);
}

bool CapabilityQueryHandler::HandleClientCapabilitiesQuery(const ClientCapability& filter, Client& client,
                                                           uint32_t requestId) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<ClientCapability> capabilities;
  ECapabilityQueryStatus status = core_->GetClientCapabilities(filter, capabilities);
  // Only a found result is checked against the maximum. With a maximum of 2, two entries stay
  // found and three become kTooManyCapabilities. The tests expect a too-many answer to carry no
  // entries, although the list is still handed to the encoder.
  if (status == capability_query_if::kCapabilitiesFound && capabilities.size() > maxCapabilities_) {
    status = capability_query_if::kTooManyCapabilities;
  }
  return Answer(
      CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponseMsg(status, capabilities, requestId),
      client, QueryStatistics::kClientCaps, StatusAnswer(status), start);
}

bool CapabilityQueryHandler::HandleServerCapabilitiesQuery(ServerCapability filter, Client& client,
                                                           uint32_t requestId) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<ServerCapability> capabilities;
  ECapabilityQueryStatus status = core_->GetServerCapabilities(filter, capabilities);
  // Same cap as for client capabilities.
  if (status == capability_query_if::kCapabilitiesFound && capabilities.size() > maxCapabilities_) {
    status = capability_query_if::kTooManyCapabilities;
  }
  return Answer(
      CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponseMsg(status, capabilities, requestId),
      client, QueryStatistics::kServerCaps, StatusAnswer(status), start);
}

bool CapabilityQueryHandler::HandleReloadManifestsQuery(Client& client, uint32_t requestId) {
  // Reloads are rare, and whoever asked for one reads its outcome in the log once answered.
  const auto start = std::chrono::steady_clock::now();
  // IsPrivilegedPeer logs the refusal itself. A refused peer gets a "false" reload answer and a
  // kRefused count, and it keeps its connection, because Answer returns true once the frame went
  // out.
  if (!brimor_socket::IsPrivilegedPeer(*client.connection, "Reload request", logger_)) {
    DOZLogging::FlushLogs();
    return Answer(CapabilityQueryProtocol::ConstructServerResponseMsg(
                      capability_query_if::kReloadManifestsResponse, false, requestId),
                  client, QueryStatistics::kReload, QueryStatistics::kRefused, start);
  }
  // The answer comes after the reload and reports success whatever the processing found.
  core_->ProcessLocalCollection(localCollectionPath_);
  DOZLogging::FlushLogs();
  // ProcessLocalCollection ran on this connection's worker, so this client's next query waits for
  // the reload while the other connections' workers go on answering.
  return Answer(CapabilityQueryProtocol::ConstructServerResponseMsg(
                    capability_query_if::kReloadManifestsResponse, true, requestId),
                client, QueryStatistics::kReload, QueryStatistics::kDone, start);
}

// The whole frame goes out in a single Write, which the send time limit may cut short.
bool CapabilityQueryHandler::SendMessage(const std::vector<uint8_t>& frame, Client& client) {
  long written;
  {
    // While this lock is held, a concurrent FlushNotification fails its try_to_lock and leaves the
    // notification pending for this thread.
    std::lock_guard<std::mutex> lock(client.writeMutex);
    written = client.connection->Write(frame);
  }
  // An empty frame counts as a failure too, so the connection is ended instead of the client
  // waiting for an answer that never comes.
  if (frame.empty() || written != static_cast<long>(frame.size())) {
    DOZLogging::LogError(logger_.SubLog("Writing query to socket failed"));
    return false;
  }
  // Only after the lock is released: this sends any notification that was set pending while the
  // write held the lock.
  FlushNotification(client);
  return true;
}

bool CapabilityQueryHandler::Answer(const std::vector<uint8_t>& frame, Client& client,
                                    QueryStatistics::Kind kind, QueryStatistics::Answer answer,
                                    std::chrono::steady_clock::time_point start) {
  const bool sent = SendMessage(frame, client);
  // Recorded even when the send failed, with the answer the core gave.
  statistics_.Record(kind, answer, std::chrono::steady_clock::now() - start);
  return sent;
}

void CapabilityQueryHandler::Notify() { SendCacheInvalidateMessage(); }

void CapabilityQueryHandler::SendCacheInvalidateMessage() {
  DOZLogging::LogInfo(logger_.SubLog("Manifest data changed, send cache invalided message to clients"));
  // A client that connects after Sessions() is taken is not told of this change.
  for (const std::shared_ptr<Client>& client : server_.Sessions()) {
    // The flag is set before the lock is tried, so if a worker holds writeMutex now, that worker
    // sends the notification after its answer.
    client->notificationPending = true;
    FlushNotification(*client);
  }
}

// The loop runs again when a Notify sets the flag during a write made here.
void CapabilityQueryHandler::FlushNotification(Client& client) {
  // The holder of the lock checks again after letting go, so a notification set pending meanwhile is
  // never left behind.
  while (client.notificationPending) {
    // try_to_lock keeps the notifier from ever waiting on a client whose answer write is blocked.
    std::unique_lock<std::mutex> lock(client.writeMutex, std::try_to_lock);
    // exchange(false) ensures each pending notification is written only once, even when the worker
    // and the notifier both get this far.
    if (!lock.owns_lock() || !client.notificationPending.exchange(false)) {
      return;
    }
    // WriteNoWait does not block, so a client whose socket buffer is full gives a short or empty
    // write instead of stalling Notify.
    const long written = client.connection->WriteNoWait(notificationFrame_.data(), notificationFrame_.size());
    // A failed write on a connection that is already closed is not reported again.
    if (written != static_cast<long>(notificationFrame_.size()) && client.connection->IsOpen()) {
      // Too far behind to take it; a frame cut short would leave the client misreading everything after.
      DOZLogging::LogWarning(logger_.SubEntry() << "Client on socket " << client.connection->GetSocketHandle()
                                                << " did not take the notification; disconnecting it");
      client.connection->Disconnect();
    }
  }
}

void CapabilityQueryHandler::DisconnectClient(const std::shared_ptr<Client>& client) {
  // Also stops a worker from closing its connection while StopServer closes all of them.
  if (stop_) {
    return;  // StopServer closes every connection
  }
  server_.Close(client->connection);
}

// The core is stopped first. stop_ then ends every worker's loop after its current query, and
// server_.Stop closes the listener and the connections. Nothing here waits; WaitUntilStopped and
// the destructor do.
void CapabilityQueryHandler::StopServer() {
  core_->Stop();
  DOZLogging::LogInfo(logger_.SubLog("Shutting down CapabilityQueryHandler"));
  stop_ = true;
  server_.Stop();
}

}  // namespace plenar
