// Outcome of one exchange between a query client and the manifest daemon, as returned by HandleRequest.
#ifndef QUERY_CLIENT_QUERY_CLIENT_STATUS_H
#define QUERY_CLIENT_QUERY_CLIENT_STATUS_H

#include <cstdint>

namespace capability_query_if {

// Zero and positive values: the exchange took place. Negative values: it did not, for the reason named.
enum QueryClientStatus : int32_t {
  kQueryOk = 0,
  // Only WaitForCacheInvalidated: no notification arrived within the time-out.
  kQueryTimedOut = 1,
  // The daemon's socket could not be connected (missing, nothing listening, no permission).
  kQueryCannotConnect = -1,
  // The query could not be sent in full, or the connection ended (or its read time-out expired) before
  // the whole answer arrived.
  kQueryExchangeFailed = -2,
  // The daemon sent something that is not the answer to the query: an unreadable frame, an answer of
  // another kind or request identifier, a level or status outside the known values.
  kQueryBadAnswer = -3,
  // The query does not fit into one frame (its fields exceed 65535 bytes together).
  kQueryNotFramed = -4,
};

}  // namespace capability_query_if

#endif
