// The commands of plenarctl. Each takes the parsed command line and returns the exit status; each prints
// its answer on standard output and any failure, as one line beginning with "plenarctl: ", on standard
// error.
#ifndef PLENARCTL_COMMANDS_H
#define PLENARCTL_COMMANDS_H

#include <cstdio>
#include <string>

#include "Invocation.h"

namespace plenarctl {

// Where the question commands send a question and write its answer. The defaults are the daemon's
// sockets (the query socket from --socket-name or the settings file) and the process's own streams.
struct Target {
  std::string querySocket;  // a system path; empty: as QuerySocketPath finds it
  std::string adminSocket;  // a system path; empty: the daemon's administration socket
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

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
// Offline: the questions answered from a directory of manifests, one question or a table of them.
int RunEval(const Invocation& invocation);
int RunTest(const Invocation& invocation);

// The question commands with the target given. Each returns the exit status of the online command.
int AskAllowed(const Invocation& invocation, const Target& target);
int AskMayOffer(const Invocation& invocation, const Target& target);
int AskSecurityLevel(const Invocation& invocation, const Target& target);
int AskClientCaps(const Invocation& invocation, const Target& target);
int AskServerCaps(const Invocation& invocation, const Target& target);
int AskExplain(const Invocation& invocation, const Target& target);

void PrintUsage(std::FILE* stream);

}  // namespace plenarctl

#endif
