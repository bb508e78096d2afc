// A yes/no question as the decision reads it: checked for what a question may contain, then lower-cased.
// The decision and the explanation of it both start here, so that a question one refuses as invalid is
// invalid for the other too, with the same reason.
#ifndef PLENAR_CAPABILITY_CACHE_POLICY_QUESTION_H
#define PLENAR_CAPABILITY_CACHE_POLICY_QUESTION_H

#include <optional>
#include <string>

#include "CapabilityQueryTypes.h"

namespace plenar {

// The question lower-cased, or nullopt with `why` naming the part that makes it invalid (an invalid
// question is answered "no"). The checks log as the decision always has.
std::optional<capability_query_if::QueryAction> NormalisedAction(
    const capability_query_if::QueryAction& action, std::string& why);
std::optional<capability_query_if::QueryService> NormalisedService(
    const capability_query_if::QueryService& service, std::string& why);

// A security level question: by service name (letters, digits, "_" and "-"), or without a name by the
// canonical IPv6 address in `domain` and a port.
std::optional<capability_query_if::QueryService> NormalisedSecurityLevelQuestion(
    const capability_query_if::QueryService& service, std::string& why);

// Listing filters: empty members match anything; the others are checked like the questions' and
// lower-cased.
std::optional<capability_query_if::ClientCapability> NormalisedClientFilter(
    const capability_query_if::ClientCapability& filter, std::string& why);
std::optional<capability_query_if::ServerCapability> NormalisedServerFilter(
    const capability_query_if::ServerCapability& filter, std::string& why);

}  // namespace plenar

#endif
