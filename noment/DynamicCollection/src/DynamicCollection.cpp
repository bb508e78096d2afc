/*
 * Implements the dynamic registration server. Start opens the connector through the
 * ConnectionServer, which runs HandleConnection on its own worker for each client. Each request
 * first checks the peer's kernel credentials against the alias list, then reads the request type
 * and hands over to HandleAdd or HandleDelete. A refused caller is answered and the connection
 * ends; otherwise the handler reads the alias, changes the list and writes a status. Any false
 * result ends the worker loop through DisconnectClient, and running_, which Stop clears, also ends
 * the loop and leaves closing to the server's Stop.
 */
#include "DynamicCollection.h"

#include "DOZLogging.h"

namespace noment {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;
using Protocol = AliasDynamicCollectionProtocolIf;

DynamicCollection::DynamicCollection(std::shared_ptr<AliasList> list,
                                     std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector,
                                     std::shared_ptr<AliasDynamicCollectionProtocolIf> protocol,
                                     std::shared_ptr<thread_handler::ThreadHandler> threadHandler)
    : list_(std::move(list)),
      connector_(std::move(connector)),
      protocol_(std::move(protocol)),
      threadHandler_(std::move(threadHandler)),
      server_("DynamicCollection", kConnectionLimits, threadHandler_) {}

// running_ is already true from construction, so nothing is set before the accept thread starts.
bool DynamicCollection::Start() {
  server_.Open(connector_);
  brimor_socket::ConnectionServer<StreamCommunicatorIf>::Handlers handlers;
  handlers.serve = [this](const std::shared_ptr<StreamCommunicatorIf>& communicator) {
    HandleConnection(communicator);
  };
  handlers.workerName = [](unsigned long number) { return "ADC_handleConnection_" + std::to_string(number); };
  return server_.Start(handlers, "ADC_WaitConnections");
}

void DynamicCollection::HandleConnection(std::shared_ptr<StreamCommunicatorIf> communicator) {
  // Checked only between requests. A worker blocked in a read wakes when Stop closes its
  // connection, and its failed read ends the loop.
  while (running_) {
    if (!HandleDynamicCollectionReq(communicator)) {
      // Also a client that hangs up, or every client on stop: the protocol reader warns of real faults.
      DOZLogging::LogDebug("DynamicCollection::HandleConnection, socket error");
      DisconnectClient(communicator);
      return;
    }
  }
}

bool DynamicCollection::IsPeerAllowed(const std::shared_ptr<StreamCommunicatorIf>& communicator) {
  brimor_socket::ucred peer = {};
  // If the credentials cannot be fetched, the caller counts as refused: it gets eAliasRefused for
  // a valid request type.
  if (communicator->GetProcessCredentials(&peer) != 0) return false;
  // Authorisation rests on the kernel-reported pid, uid and gid, never on the ids in the request
  // body.
  const bool allowed = list_->IsAliasAllowedToUseDynamicCollectionIf(peer.pid, peer.uid, peer.gid);
  DOZLogging::LogDebug(DOZLogEntry("DynamicCollection::HandleDynamicCollectionReq, socket pid,uid,gid=")
                       << static_cast<int>(peer.pid) << "," << static_cast<unsigned int>(peer.uid) << ","
                       << static_cast<unsigned int>(peer.gid) << ", allowed=" << (allowed ? 1 : 0));
  return allowed;
}

bool DynamicCollection::HandleDynamicCollectionReq(std::shared_ptr<StreamCommunicatorIf> communicator) {
  // Before any byte of the request is read: a refused caller's request is never looked at.
  const bool allowed = IsPeerAllowed(communicator);
  // The type is read after authorisation, so a refused caller still sends a type byte and gets the
  // matching refusal.
  switch (protocol_->ReadRequestType(communicator)) {
    case Protocol::eAddAliasReq:
      return HandleAdd(communicator, allowed);
    case Protocol::eDeleteAliasReq:
      return HandleDelete(communicator, allowed);
    case Protocol::eWrongProtocolVersion:
      DOZLogging::LogWarning(
          "DynamicCollection::HandleDynamicCollectionReq, wrong protocol => no request type => close "
          "connection");
      return false;
    // Any other result of ReadRequestType ends the connection without an answer.
    default:
      return false;
  }
}

bool DynamicCollection::HandleAdd(const std::shared_ptr<StreamCommunicatorIf>& communicator, bool allowed) {
  if (!allowed) {
    // The write result is ignored because the connection ends either way, and the alias body is
    // never read.
    protocol_->WriteAddAliasRespMsg(communicator, Protocol::eAliasRefused);
    DOZLogging::LogDebug("Add dynamic domain request is not allowed, close socket");
    return false;
  }
  AliasListItem item;
  // The ids are set explicitly before the read, so the item holds defined values whatever the
  // protocol fills in.
  item.pid = 0;
  item.uid = 0;
  item.gid = 0;
  const Protocol::EAddDeleteAliasRespStatus received =
      protocol_->ReceiveAddDeleteAliasReq(communicator, item.uid, item.pid, item.gid, item.domain);
  // No data, as when the client hangs up, ends the connection without an answer.
  if (received == Protocol::eAliasNoData) return false;
  // Any other read result is answered as malformed, and the connection continues if that write
  // succeeds.
  Protocol::EAddDeleteAliasRespStatus status = Protocol::eAliasMalformed;
  if (received == Protocol::eAliasDone) {
    brimor_socket::ucred peer = {};
    // The credentials are fetched again only to build the source text. If that fails, the alias is
    // still added, without a source.
    if (communicator->GetProcessCredentials(&peer) == 0) {
      item.source =
          "registered by process " + std::to_string(peer.pid) + " (user " + std::to_string(peer.uid) + ")";
    }
    // The list's refusal becomes eAliasRefused. Here the connection stays open, unlike the refusal
    // of an unauthorised caller.
    status = list_->AddDynamicAlias(item) ? Protocol::eAliasDone : Protocol::eAliasRefused;
  }
  return protocol_->WriteAddAliasRespMsg(communicator, status);
}

bool DynamicCollection::HandleDelete(const std::shared_ptr<StreamCommunicatorIf>& communicator,
                                     bool allowed) {
  if (!allowed) {
    protocol_->WriteDeleteAliasRespMsg(communicator, Protocol::eAliasRefused);
    DOZLogging::LogDebug("Delete dynamic domain request is not allowed, close socket");
    return false;
  }
  unsigned int uid = 0;
  int pid = 0;
  unsigned int gid = 0;
  std::string domain;
  const Protocol::EAddDeleteAliasRespStatus received =
      protocol_->ReceiveAddDeleteAliasReq(communicator, uid, pid, gid, domain);
  if (received == Protocol::eAliasNoData) return false;
  Protocol::EAddDeleteAliasRespStatus status = Protocol::eAliasMalformed;
  if (received == Protocol::eAliasDone) {
    // The result of the removal is not checked, so a delete that matches nothing is still answered
    // eAliasDone.
    list_->RemoveAlias(pid, uid, gid);
    status = Protocol::eAliasDone;
  }
  return protocol_->WriteDeleteAliasRespMsg(communicator, status);
}

void DynamicCollection::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> communicator) {
  if (!running_) return;  // Stop closes every connection
  server_.Close(communicator);
}

void DynamicCollection::Stop() {
  DOZLogging::LogInfo("DynamicCollection::Stop shutting down DynamicCollection");
  // Cleared before server_.Stop, so that workers woken by their closed connections exit their
  // loops and skip DisconnectClient.
  running_ = false;
  server_.Stop();
}

}  // namespace noment
