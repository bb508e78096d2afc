// The grant rules as such, for every place that applies them: the SQL statements, the decision index and
// the explanations. A rule changed here changes for all three.
#ifndef PLENAR_CAPABILITY_CACHE_POLICY_RULES_H
#define PLENAR_CAPABILITY_CACHE_POLICY_RULES_H

#include <cstdint>
#include <string>

namespace policy_rules {

// The protocol whose non-messaging actions (connect and the like) name no service or topic.
extern const char* const kMqtt;
// The stored action list that grants every action. Stored lists carry a comma at each end.
extern const char* const kAllActions;

// publish, subscribe, unsubscribe: the MQTT actions that compare the service and the topic.
bool IsMessagingAction(const std::string& action);
// Whether a question about `action` over `protocol` compares the row's service and resource.
bool ComparesServiceAndResource(const std::string& protocol, const std::string& action);
// Whether the stored list `stored` (",a,b,") grants `action`.
bool ListsAction(const std::string& stored, const std::string& action);
// Whether the application `fqn` acts under `domain`: the domain itself, or a name below it.
bool IsInDomain(const std::string& fqn, const std::string& domain);
// A security level as stored: its 32-bit two's complement pattern, so -1 is 4294967295.
int64_t SecurityLevelNumber(int8_t level);

}  // namespace policy_rules

#endif
