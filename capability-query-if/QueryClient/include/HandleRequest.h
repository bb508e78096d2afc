// The query client: asks the manifest daemon questions over its capability query socket and receives its
// cache-invalidated notifications.
//
// One HandleRequest holds at most one connection, opened through the connector on first use and kept for
// the following queries (the daemon answers any number of queries per connection, one at a time). Each
// query is sent as one frame of the CapabilityQueryProtocol codec with a request identifier of its own
// (counting up from 1; the reload request always carries 0) and waits for the answer frame with the same
// identifier. Cache-invalidated notifications may arrive before an answer; they are counted and handed to
// the response callback, and WaitForCacheInvalidated returns them first.
//
// Results: every operation returns a QueryClientStatus (kQueryOk when the daemon answered) and writes the
// answer to its out-parameters only then; ReloadManifests returns the daemon's return code instead of
// kQueryOk. Any failure of an exchange also closes the connection, because the position in the stream is
// then unknown; the next call connects again. Each failure is logged once with the prefix
// "HandleRequest: ".
//
// Threads: one thread at a time per object; separate objects are independent. How long a call may block
// is the read time-out of the connector's connections.
#ifndef QUERY_CLIENT_HANDLE_REQUEST_H
#define QUERY_CLIENT_HANDLE_REQUEST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "CapabilityQueryProtocol.h"
#include "CapabilityQueryTypes.h"
#include "DOZSubLogger.h"
#include "IResponseCallback.h"
#include "QueryClientStatus.h"
#include "QueryItems.h"
#include "StreamClientConnectorIf.h"
#include "StreamCommunicatorIf.h"

namespace capability_query_if {

class HandleRequest {
 public:
  // REQUIRES: both pointers are non-null. Connects nothing yet.
  HandleRequest(std::shared_ptr<const CapabilityQueryProtocol> codec,
                std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector);
  // Closes the connection.
  ~HandleRequest();
  HandleRequest(const HandleRequest&) = delete;
  HandleRequest& operator=(const HandleRequest&) = delete;

  // Opens the connection now unless one is open: kQueryOk or kQueryCannotConnect. Queries connect by
  // themselves; this serves callers that want to learn early whether the daemon is reachable.
  int32_t Connect();
  // Closes the connection (if any). Notifications already counted stay pending.
  void Disconnect();
  bool IsConnected() const;
  // The handle of the open connection (-1 without one), for waiting on it with poll() before calling
  // WaitForCacheInvalidated. Reading from it directly would break the framing.
  int GetSocketHandle() const;

  // Is `query.action` on `query.resource` of `query.service` over `query.protocol` allowed for
  // `query.domain` (a domain name, FQN or IPv6 address)?
  int32_t IsActionAllowed(const QueryAction& query, bool& allowed);
  // May `query.domain` offer `query.service` over `query.protocol` on `query.port` (0: any port)?
  int32_t IsServiceOfferingAllowed(const QueryService& query, bool& allowed);
  // The security level of a service: -1 when no single level is known.
  int32_t GetSecurityLevel(const QueryService& query, SecurityLevel& level);
  // The client capabilities matching `filter` (empty members match anything). `status` is the daemon's
  // verdict; `capabilities` is replaced by the matches, which only kCapabilitiesFound carries.
  int32_t GetClientCapabilities(const ClientCapability& filter, ECapabilityQueryStatus& status,
                                std::vector<ClientCapability>& capabilities);
  // As above for server capabilities; port 0xFFFF and level 8 in the filter match anything.
  int32_t GetServerCapabilities(const ServerCapability& filter, ECapabilityQueryStatus& status,
                                std::vector<ServerCapability>& capabilities);
  // Asks the daemon to process its local manifests again and waits for it to finish. Returns the return
  // code of the daemon's answer (1: reloaded; 0: refused, the caller may not reload) or a negative
  // QueryClientStatus.
  int32_t ReloadManifests();

  // Waits up to `timeoutMs` milliseconds (-1: without limit; 0: only what has already arrived) for a
  // cache-invalidated notification, connecting first if needed. kQueryOk consumes one notification
  // (those that arrived during queries come first); kQueryTimedOut when none came; kQueryCannotConnect,
  // kQueryExchangeFailed (the daemon closed the connection) or kQueryBadAnswer (a frame other than a
  // notification arrived unasked) otherwise.
  int32_t WaitForCacheInvalidated(int timeoutMs);
  // Notifications received during queries and not yet returned by WaitForCacheInvalidated.
  uint32_t PendingCacheInvalidations() const { return pendingInvalidations_; }

  // Every frame read from now on is also handed to `callback` (not owned; null to stop). REQUIRES: the
  // callback outlives its registration.
  void SetResponseCallback(IResponseCallback* callback) { callback_ = callback; }

 private:
  // Sends `frame` and reads until the answer of kind `expected` with `requestId` arrives. On kQueryOk
  // `answer` holds it and `answerFrame` the raw bytes of its frame.
  int32_t Exchange(const std::vector<uint8_t>& frame, ResponseType expected, uint32_t requestId,
                   QueryResultItem& answer, std::vector<uint8_t>& answerFrame);
  // Reads one frame from the open connection and hands it to the callback.
  int32_t ReadFrame(QueryResultItem& item, std::vector<uint8_t>& rawFrame);
  // Closes the connection after a failure, logs `reason` and returns `status`.
  int32_t Fail(int32_t status, const doz_logging::DOZLogEntry& reason);
  uint32_t NextRequestId();

  std::shared_ptr<const CapabilityQueryProtocol> codec_;
  std::shared_ptr<brimor_socket::StreamClientConnectorIf> connector_;
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection_;  // null while not connected
  IResponseCallback* callback_ = nullptr;
  uint32_t nextRequestId_ = 1;
  uint32_t pendingInvalidations_ = 0;
  doz_logging::DOZSubLogger logger_;
};

}  // namespace capability_query_if

#endif
