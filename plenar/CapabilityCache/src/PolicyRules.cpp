/*
 * Rules shared by the answer paths: for which MQTT actions service and resource are compared, how
 * a comma-wrapped action list is matched, and when a name lies in a domain.
 */
#include "PolicyRules.h"

namespace policy_rules {

const char* const kMqtt = "mqtt";
const char* const kAllActions = ",all,";

bool IsMessagingAction(const std::string& action) {
  return action == "publish" || action == "subscribe" || action == "unsubscribe";
}

bool ComparesServiceAndResource(const std::string& protocol, const std::string& action) {
  return protocol != kMqtt || IsMessagingAction(action);
}

bool ListsAction(const std::string& stored, const std::string& action) {
  // ",read,write," lists "write"; only exactly ",all," means every action.
  return stored == kAllActions || stored.find("," + action + ",") != std::string::npos;
}

bool IsInDomain(const std::string& fqn, const std::string& domain) {
  // "b.example" holds "a.b.example" but not "ab.example".
  return fqn == domain ||
         (fqn.size() > domain.size() && fqn.compare(fqn.size() - domain.size(), domain.size(), domain) == 0 &&
          fqn[fqn.size() - domain.size() - 1] == '.');
}

int64_t SecurityLevelNumber(int8_t level) {
  return static_cast<int64_t>(static_cast<uint32_t>(static_cast<int32_t>(level)));
}

}  // namespace policy_rules
