// The commands of nomentctl. Each returns the program's exit status: 0 found or done, 1 no domain or
// refused, 2 on any error (with a sentence on standard error).
#ifndef NOMENTCTL_NOMENTCTL_COMMANDS_H
#define NOMENTCTL_NOMENTCTL_COMMANDS_H

#include "NomentctlArguments.h"

namespace nomentctl {

constexpr int EXIT_FOUND = 0;
constexpr int EXIT_NONE = 1;
constexpr int EXIT_ERROR = 2;

int RunQuery(const Request& request);
int RunAdd(const Request& request);
int RunDelete(const Request& request);
// status and list, over the daemon's administration socket.
int RunAdministration(const Request& request);
void PrintUsage();
// Prints "nomentctl: <message>" and the hint to --help on standard error; returns EXIT_ERROR.
int Fail(const std::string& message);

}  // namespace nomentctl

#endif
