#include "Explanation.h"

#include "CapabilityStatements.h"

namespace plenar {
namespace {

// A stored list carries a comma at each end; "all" grants every action.
bool ListsAction(const std::string& stored, const std::string& action) {
  return stored == ",all," || stored.find("," + action + ",") != std::string::npos;
}

}  // namespace

bool IsInDomain(const std::string& fqn, const std::string& domain) {
  return fqn == domain ||
         (fqn.size() > domain.size() && fqn.compare(fqn.size() - domain.size(), domain.size(), domain) == 0 &&
          fqn[fqn.size() - domain.size() - 1] == '.');
}

std::vector<std::string> FailedConditions(const capability_query_if::QueryAction& query,
                                          const std::string& domain,
                                          const capability_query_if::ClientCapability& row) {
  std::vector<std::string> failed;
  if (!IsInDomain(row.domain, domain)) failed.push_back("application");
  // An MQTT broker's own actions (connect and the like) name no topic: only messaging compares it.
  const bool comparesService =
      query.protocol != "mqtt" || capability_statements::IsMessagingAction(query.action);
  if (comparesService && row.service != query.service) failed.push_back("service");
  if (row.protocol != query.protocol) failed.push_back("protocol");
  if (comparesService && !row.resource.empty() && row.resource != query.resource)
    failed.push_back("resource");
  if (!ListsAction(row.action, query.action)) failed.push_back("action");
  return failed;
}

std::vector<std::string> FailedConditions(const capability_query_if::QueryService& query,
                                          const std::string& domain,
                                          const capability_query_if::ServerCapability& row) {
  std::vector<std::string> failed;
  if (!IsInDomain(row.domain, domain)) failed.push_back("application");
  if (row.service != query.service) failed.push_back("service");
  if (row.protocol != query.protocol) failed.push_back("protocol");
  if (query.port != 0 && row.port != query.port) failed.push_back("port");
  return failed;
}

}  // namespace plenar
