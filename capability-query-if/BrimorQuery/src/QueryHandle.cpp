/*
 * Builds the client a brimor_query handle holds, pairing a new protocol object with a Unix stream
 * connector for the stored socket path; changing the time-out builds a whole new client.
 */
#include "QueryHandle.h"

#include <utility>

#include "CapabilityQueryProtocol.h"
#include "UnixStreamClientConnector.h"

namespace brimor_query_lib {

QueryHandle::QueryHandle(std::string socketPath, int timeoutMs)
    : socketPath_(std::move(socketPath)), client_(MakeClient(timeoutMs)) {}

void QueryHandle::SetTimeout(int timeoutMs) { client_ = MakeClient(timeoutMs); }

std::unique_ptr<capability_query_if::HandleRequest> QueryHandle::MakeClient(int timeoutMs) const {
  return std::make_unique<capability_query_if::HandleRequest>(
      std::make_shared<const capability_query_if::CapabilityQueryProtocol>(),
      std::make_shared<brimor_socket::UnixStreamClientConnector>(socketPath_, timeoutMs, "brimor-query"));
}

}  // namespace brimor_query_lib
