// The commands of plenarctl. Each takes the parsed command line and returns the exit status; each prints
// its answer on standard output and any failure, as one line beginning with "plenarctl: ", on standard
// error.
#ifndef PLENARCTL_COMMANDS_H
#define PLENARCTL_COMMANDS_H

#include <cstdio>

#include "Invocation.h"

namespace plenarctl {

int RunAllowed(const Invocation& invocation);
int RunMayOffer(const Invocation& invocation);
int RunSecurityLevel(const Invocation& invocation);
int RunClientCaps(const Invocation& invocation);
int RunServerCaps(const Invocation& invocation);
int RunReload(const Invocation& invocation);
int RunWatch(const Invocation& invocation);
int RunStatus(const Invocation& invocation);
int RunManifests(const Invocation& invocation);
int RunExplain(const Invocation& invocation);
int RunMetrics(const Invocation& invocation);

void PrintUsage(std::FILE* stream);

}  // namespace plenarctl

#endif
