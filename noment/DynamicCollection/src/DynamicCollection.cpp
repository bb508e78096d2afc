#include "DynamicCollection.h"

#include <system_error>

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
      limiter_("DynamicCollection", kConnectionLimits) {}

bool DynamicCollection::Start() {
  try {
    threadHandler_->StartThread([this] { WaitConnections(); }, "ADC_WaitConnections");
  } catch (const std::system_error& error) {
    DOZLogging::LogError(DOZLogEntry("DynamicCollection: cannot start the accept thread: ") << error.what());
    return false;
  }
  return true;
}

void DynamicCollection::WaitConnections() {
  while (running_) {
    std::shared_ptr<StreamCommunicatorIf> communicator = connector_->EstablishConnection();
    if (!communicator) {
      DOZLogging::LogError("Failed to open connection");
      continue;
    }
    brimor_socket::ConnectionLimiter::Slot slot = limiter_.Admit(*communicator);
    if (!slot) {
      communicator->Disconnect();
      continue;
    }
    // Checked under the table lock: Stop clears the flag before it takes the lock, so a connection
    // entered here is always seen and closed by Stop.
    std::lock_guard<std::mutex> lock(clientsMutex_);
    if (!running_) {
      communicator->Disconnect();
      continue;
    }
    // A handle number is reused only after its socket was closed, so an entry found under it is stale.
    clients_[communicator->GetSocketHandle()] = communicator;
    ++connectionCount_;
    try {
      // The connection holds its place until its thread's work function is gone.
      threadHandler_->StartThread([this, communicator, slot] { HandleConnection(communicator); },
                                  "ADC_handleConnection_" + std::to_string(connectionCount_));
    } catch (const std::system_error& error) {
      DOZLogging::LogError(DOZLogEntry("DynamicCollection: cannot start a connection thread: ")
                           << error.what());
      clients_.erase(communicator->GetSocketHandle());
      communicator->Disconnect();
    }
  }
}

void DynamicCollection::HandleConnection(std::shared_ptr<StreamCommunicatorIf> communicator) {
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
  if (communicator->GetProcessCredentials(&peer) != 0) return false;
  const bool allowed = list_->IsAliasAllowedToUseDynamicCollectionIf(peer.pid, peer.uid, peer.gid);
  DOZLogging::LogDebug(DOZLogEntry("DynamicCollection::HandleDynamicCollectionReq, socket pid,uid,gid=")
                       << static_cast<int>(peer.pid) << "," << static_cast<unsigned int>(peer.uid) << ","
                       << static_cast<unsigned int>(peer.gid) << ", allowed=" << (allowed ? 1 : 0));
  return allowed;
}

bool DynamicCollection::HandleDynamicCollectionReq(std::shared_ptr<StreamCommunicatorIf> communicator) {
  // Before any byte of the request is read: a refused caller's request is never looked at.
  const bool allowed = IsPeerAllowed(communicator);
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
    default:
      return false;
  }
}

bool DynamicCollection::HandleAdd(const std::shared_ptr<StreamCommunicatorIf>& communicator, bool allowed) {
  if (!allowed) {
    protocol_->WriteAddAliasRespMsg(communicator, Protocol::eAliasRefused);
    DOZLogging::LogDebug("Add dynamic domain request is not allowed, close socket");
    return false;
  }
  AliasListItem item;
  item.pid = 0;
  item.uid = 0;
  item.gid = 0;
  const Protocol::EAddDeleteAliasRespStatus received =
      protocol_->ReceiveAddDeleteAliasReq(communicator, item.uid, item.pid, item.gid, item.domain);
  if (received == Protocol::eAliasNoData) return false;
  Protocol::EAddDeleteAliasRespStatus status = Protocol::eAliasMalformed;
  if (received == Protocol::eAliasDone) {
    brimor_socket::ucred peer = {};
    if (communicator->GetProcessCredentials(&peer) == 0) {
      item.source =
          "registered by process " + std::to_string(peer.pid) + " (user " + std::to_string(peer.uid) + ")";
    }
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
    list_->RemoveAlias(pid, uid, gid);
    status = Protocol::eAliasDone;
  }
  return protocol_->WriteDeleteAliasRespMsg(communicator, status);
}

void DynamicCollection::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> communicator) {
  if (!running_) return;
  std::lock_guard<std::mutex> lock(clientsMutex_);
  const auto found = clients_.find(communicator->GetSocketHandle());
  if (found == clients_.end()) return;
  found->second->Disconnect();
  clients_.erase(found);
}

void DynamicCollection::Stop() {
  DOZLogging::LogInfo("DynamicCollection::Stop shutting down DynamicCollection");
  running_ = false;
  connector_->CloseConnection();
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (auto& client : clients_) client.second->Disconnect();
  clients_.clear();
}

}  // namespace noment
