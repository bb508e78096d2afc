/*
 * Names the conditions a capability row fails for one lowered query and one of its domains,
 * checked in a fixed order, each rule taken from policy_rules or plain field equality; an empty
 * result means the row grants under that domain.
 */
#include "Explanation.h"

#include "PolicyRules.h"

namespace plenar {
std::vector<std::string> FailedConditions(const capability_query_if::QueryAction& query,
                                          const std::string& domain,
                                          const capability_query_if::ClientCapability& row) {
  std::vector<std::string> failed;
  if (!policy_rules::IsInDomain(row.domain, domain)) failed.push_back("application");
  // Service and resource count only when policy_rules says they are compared for this protocol and
  // action.
  const bool comparesService = policy_rules::ComparesServiceAndResource(query.protocol, query.action);
  if (comparesService && row.service != query.service) failed.push_back("service");
  if (row.protocol != query.protocol) failed.push_back("protocol");
  // A row with no resource never fails on resource.
  if (comparesService && !row.resource.empty() && row.resource != query.resource)
    failed.push_back("resource");
  if (!policy_rules::ListsAction(row.action, query.action)) failed.push_back("action");
  return failed;
}

std::vector<std::string> FailedConditions(const capability_query_if::QueryService& query,
                                          const std::string& domain,
                                          const capability_query_if::ServerCapability& row) {
  std::vector<std::string> failed;
  if (!policy_rules::IsInDomain(row.domain, domain)) failed.push_back("application");
  if (row.service != query.service) failed.push_back("service");
  if (row.protocol != query.protocol) failed.push_back("protocol");
  // A query port of 0 fails no row on port.
  if (query.port != 0 && row.port != query.port) failed.push_back("port");
  return failed;
}

}  // namespace plenar
