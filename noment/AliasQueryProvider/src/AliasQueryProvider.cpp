/*
 * Implements the alias query server. Start opens the connector through the ConnectionServer and
 * registers HandleConnection as the body of each connection thread. That body calls
 * HandleAliasQueryReq until it returns false or running_ is cleared, then calls DisconnectClient.
 * Each request is read by the protocol, looked up in the alias list only when it came through as
 * OK, logged, and answered with whatever domains were found. Stop and every connection thread
 * share running_: once Stop clears it, the threads leave closing their connections to the server's
 * Stop.
 */
#include "AliasQueryProvider.h"

#include "DOZLogging.h"
#include "NomentConstants.h"

namespace noment {

using brimor_socket::StreamCommunicatorIf;
using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

namespace {

// Turns an id into log text, printing "ANY" when it equals the wildcard. In the test, pid -1 and
// gid 0xFFFFFFFF both log as ANY.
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
      server_("AliasQueryProvider", kConnectionLimits, threadHandler_) {}

bool AliasQueryProvider::Start() {
  // Set before the accept thread exists. If it were still false, the first connection thread would
  // skip its loop and disconnect the client without reading anything.
  running_ = true;
  server_.Open(connector_);
  brimor_socket::ConnectionServer<StreamCommunicatorIf>::Handlers handlers;
  handlers.serve = [this](const std::shared_ptr<StreamCommunicatorIf>& communicator) {
    HandleConnection(communicator);
  };
  handlers.workerName = [](unsigned long number) { return "AQP_handleConnection_" + std::to_string(number); };
  return server_.Start(handlers, "AQP_WaitConnections");
}

void AliasQueryProvider::HandleConnection(std::shared_ptr<StreamCommunicatorIf> communicator) {
  // Checked only between queries. A thread blocked in a read wakes when Stop closes its
  // connection, the read then fails, and the loop ends.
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
  // An incomplete request, such as a client that hangs up mid-request, gets no response at all and
  // ends the connection.
  if (outcome == AliasQueryProtocolIf::eQueryReqIncomplete) return false;
  DOZLogging::LogInfo(DOZLogEntry("AliasQuery pid=") << IdText(pid, ANY_PID) << " uid=" << IdText(uid, ANY_ID)
                                                     << " gid=" << IdText(gid, ANY_ID));
  std::vector<std::string> domains;
  // Only an OK outcome consults the list. Any other outcome, such as an unsupported type, is still
  // answered, with no domains and that outcome as the status.
  if (outcome == AliasQueryProtocolIf::eQueryReqOk) domains = list_->GetDomains(pid, uid, gid);
  DOZLogging::LogVerbose(DOZLogEntry("AliasQuery return code: ") << static_cast<int>(outcome));
  if (domains.empty()) {
    DOZLogging::LogInfo("AliasQuery: no domains found");
  } else {
    for (const std::string& domain : domains)
      DOZLogging::LogInfo(DOZLogEntry("AliasQuery domain: ") << domain);
  }
  // The write result decides whether this connection takes another query. The echoed requestId
  // lets a client match answers to back-to-back requests.
  return protocol_->WriteQueryRespMsg(communicator, outcome, requestId, domains);
}

void AliasQueryProvider::DisconnectClient(std::shared_ptr<StreamCommunicatorIf> communicator) {
  if (!running_) return;  // Stop closes every connection
  server_.Close(communicator);
}

void AliasQueryProvider::Stop() {
  DOZLogging::LogInfo("AliasQueryProvider::Stop shutting down AliasQueryProvider");
  // Cleared before server_.Stop, so that threads woken by their closed connections leave their
  // loops and skip closing the connection themselves.
  running_ = false;
  server_.Stop();
}

}  // namespace noment
