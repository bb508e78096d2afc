// Observer of the daemon frames that a HandleRequest reads: the answers to its queries and the unsolicited
// cache-invalidated notifications. Declared by the codec (QueryItems.h), defined here.
#ifndef QUERY_CLIENT_I_RESPONSE_CALLBACK_H
#define QUERY_CLIENT_I_RESPONSE_CALLBACK_H

#include "QueryItems.h"

namespace capability_query_if {

class IResponseCallback {
 public:
  virtual ~IResponseCallback() = default;

  // One decoded daemon frame; a notification has the type kCacheInvalidated. Runs on the thread that
  // called into the HandleRequest, before that call returns; it must not call back into the same
  // HandleRequest.
  virtual void OnResponse(const QueryResultItem& result) = 0;
};

}  // namespace capability_query_if

#endif
