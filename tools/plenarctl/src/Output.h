// How plenarctl shows answers: words, aligned tables and JSON.
#ifndef PLENARCTL_OUTPUT_H
#define PLENARCTL_OUTPUT_H

#include <string>
#include <vector>

#include "CapabilityQueryTypes.h"

namespace plenarctl {

// "none", "authentic", "confidential", "any"; other levels as "level <n>".
std::string SecurityLevelWord(int level);
// A stored action list (",read,write,") as the actions it names ("read", "write").
std::vector<std::string> SplitActions(const std::string& stored);

// Rows with their columns padded to the widest cell, two blanks apart; the first row is the heading.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);
// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// The answer to a capabilities query. `status` is the word for the daemon's verdict.
std::string ClientCapabilitiesTable(const std::vector<capability_query_if::ClientCapability>& rows);
std::string ServerCapabilitiesTable(const std::vector<capability_query_if::ServerCapability>& rows);
std::string ClientCapabilitiesJson(const std::string& status,
                                   const std::vector<capability_query_if::ClientCapability>& rows);
std::string ServerCapabilitiesJson(const std::string& status,
                                   const std::vector<capability_query_if::ServerCapability>& rows);

// The current time, UTC, ISO 8601 with milliseconds ("2024-05-01T12:00:00.123Z").
std::string TimeStamp();

}  // namespace plenarctl

#endif
