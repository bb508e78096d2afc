// The commands of mosetool and its shared messages. Each command takes the whole argv and parses from
// argv[2]; it returns the process exit status.
#ifndef MOSETOOL_COMMANDS_H
#define MOSETOOL_COMMANDS_H

#include <string>

namespace mosetool {

constexpr int EXIT_VALID = 0;
constexpr int EXIT_INVALID = 1;  // verify: the container is rejected; check: a file has a fault
constexpr int EXIT_USAGE = 2;    // usage error, unreadable file or key, malformed container

int RunSign(int argc, const char* const* argv);
int RunVerify(int argc, const char* const* argv);
int RunInspect(int argc, const char* const* argv);
int RunCheck(int argc, const char* const* argv);

// The full help text on standard output.
void PrintUsage();
// "mosetool: <message>" and a hint at --help on standard error; returns EXIT_USAGE.
int UsageError(const std::string& message);
// "mosetool: <message>" on standard error; returns `status`.
int Fail(const std::string& message, int status);

}  // namespace mosetool

#endif
