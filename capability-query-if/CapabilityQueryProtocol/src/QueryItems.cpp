/*
 * Builds a request item whose type and callback are always set; domain, protocol, service and port
 * are copied only when the service pointer is non-null.
 */
#include "QueryItems.h"

namespace capability_query_if {

QueryRequestItem::QueryRequestItem(std::shared_ptr<const QueryService> queryService, QueryReqType queryType,
                                   IResponseCallback* responseCallback)
    : type(queryType), callback(responseCallback) {
  if (queryService) {
    domain = queryService->domain;
    protocol = queryService->protocol;
    service = queryService->service;
    port = queryService->port;
  }
}

}  // namespace capability_query_if
