// Why a question is answered as it is: the capability rows that could bear on it, each with the
// conditions it fails. The rules are the capability cache's (PolicyRules.h), applied to rows the cache
// listed; the answer itself always comes from the cache's own decision.
#ifndef PLENAR_ADMINISTRATION_EXPLANATION_H
#define PLENAR_ADMINISTRATION_EXPLANATION_H

#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"

namespace plenar {

// A row and what keeps it from granting: empty when it grants. Condition names: "application" (not in
// the queried domain), "service", "protocol", "resource", "action", "port".
struct ExplainedClientRow {
  capability_query_if::ClientCapability row;  // domain is the application's FQN, action the stored list
  std::vector<std::string> failed;
};
struct ExplainedServerRow {
  capability_query_if::ServerCapability row;  // domain is the application's FQN
  std::vector<std::string> failed;
};

// `query` lower-cased, `domain` one of the domains it stands for (see CapabilityCacheIf::DomainsOf).
std::vector<std::string> FailedConditions(const capability_query_if::QueryAction& query,
                                          const std::string& domain,
                                          const capability_query_if::ClientCapability& row);
std::vector<std::string> FailedConditions(const capability_query_if::QueryService& query,
                                          const std::string& domain,
                                          const capability_query_if::ServerCapability& row);

}  // namespace plenar

#endif
