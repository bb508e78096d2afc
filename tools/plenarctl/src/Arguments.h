// Reading plenarctl's command line: one command word, options written "--name value" or "--name=value",
// and flags, in any order.
#ifndef PLENARCTL_ARGUMENTS_H
#define PLENARCTL_ARGUMENTS_H

#include <cstdint>
#include <set>
#include <string>

#include "CapabilityQueryTypes.h"
#include "Invocation.h"

namespace plenarctl {

// False with `error` for an unknown option or flag, a missing value, an option given twice, or a second
// word besides the command (eval and test take one: the question command, the table file).
bool ParseArguments(int argc, char** argv, Invocation& invocation, std::string& error);

// False with `error` when an option or flag outside `allowed` (and the global ones) was given.
bool CheckOptions(const Invocation& invocation, const std::set<std::string>& allowed, std::string& error);

// Option values. Each returns false for text it does not accept.
bool ParsePort(const std::string& text, uint16_t& port);         // 0 to 65535
bool ParseCount(const std::string& text, unsigned long& count);  // 1 and more
// "none", "authentic", "confidential", "any", or the numbers 0, 1, 2, 8.
bool ParseSecurityLevel(const std::string& text, capability_query_if::SecurityLevel& level);
bool IsIpv6Address(const std::string& text);
// A query socket name as the settings file accepts it: 1 to 100 characters, no "." and no "/".
bool IsValidSocketName(const std::string& name);

}  // namespace plenarctl

#endif
