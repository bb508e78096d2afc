#include "AliasQueryProvider.h"

#include <system_error>

#include "DOZLogging.h"
#include "NomentConstants.h"

namespace noment {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

namespace {

std::string IdText(long long value, long long any) { return value == any ? "ANY" : std::to_string(value); }

}  // namespace

AliasQueryProvider::AliasQueryProvider(std::shared_ptr<AliasList> list,
                                       std::shared_ptr<brimor_socket::StreamServerConnectorIf> connector,
                                       std::shared_ptr<AliasQueryProtocolIf> protocol,
                                       std::shared_ptr<thread_handler::ThreadHandler> threadHandler)
    : list_(std::move(list)),
      connector_(std::move(connector)),
      protocol_(std::move(protocol)),
      threadHandler_(std::move(threadHandler)),
      limiter_("AliasQueryProvider", kConnectionLimits) {}

bool AliasQueryProvider::Start() {
  running_ = true;
  try {
    threadHandler_->StartThread([this] { WaitConnections(); }, "AQP_WaitConnections");
  } catch (const std::system_error& error) {
    DOZLogging::LogError(DOZLogEntry("AliasQueryProvider: cannot start the accept thread: ") << error.what());
    return false;
  }
  return true;
}

void AliasQueryProvider::WaitConnections() {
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
                                  "AQP_handleConnection_" + std::to_string(connectionCount_));
    } catch (const std::system_error& error) {
      DOZLogging::LogError(DOZLogEntry("AliasQueryProvider: cannot start a connection thread: ")
                           << error.what());
      clients_.erase(communicator->GetSocketHandle());
      communicator->Disconnect();
    }
  }
}

void AliasQueryProvider::HandleConnection(std::shared_ptr<StreamCommunicatorIf> communicator) {
  while (running_) {
    if (!HandleAliasQueryReq(communicator)) break;
  }
  DisconnectClient(communicator);
}

bool AliasQueryProvider::HandleAliasQueryReq(std::shared_ptr<StreamCommunicatorIf> communicator) {
  int pid = 0;
  unsigned int uid = 0;
  unsigned int gid = 0;
  unsigned short requestId = 0;
  const AliasQueryProtocolIf::EReceiveQueryReqRet outcome =
      protocol_->ReceiveQueryReq(communicator, pid, uid, gid, requestId);
  if (outcome == AliasQueryProtocolIf::eQueryReqIncomplete) return false;
  DOZLogging::LogInfo(DOZLogEntry("AliasQuery pid=") << IdText(pid, ANY_PID) << " uid=" << IdText(uid, ANY_ID)
                                                     << " gid=" << IdText(gid, ANY_ID));
  std::vector<std::string> domains;
  if (outcome == AliasQueryProtocolIf::eQueryReqOk) domains = list_->GetDomains(pid, uid, gid);
  DOZLogging::LogVerbose(DOZLogEntry("AliasQuery return code: ") << static_cast<int>(outcome));
  if (domains.empty()) {
    DOZLogging::LogInfo("AliasQuery: no domains found");
  } else {
    for (const std::string& domain : domains)
      DOZLogging::LogInfo(DOZLogEntry("AliasQuery domain: ") << domain);
  }
  return protocol_->WriteQueryRespMsg(communicator, outcome, requestId, domains);
}

void AliasQueryProvider::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> communicator) {
  if (!running_) return;
  std::lock_guard<std::mutex> lock(clientsMutex_);
  const auto found = clients_.find(communicator->GetSocketHandle());
  if (found == clients_.end()) return;
  found->second->Disconnect();
  clients_.erase(found);
}

void AliasQueryProvider::Stop() {
  DOZLogging::LogInfo("AliasQueryProvider::Stop shutting down AliasQueryProvider");
  running_ = false;
  connector_->CloseConnection();
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (auto& client : clients_) client.second->Disconnect();
  clients_.clear();
}

}  // namespace noment
