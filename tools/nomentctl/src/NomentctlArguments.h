// Command line of nomentctl: a command word ("query", "add", "delete") followed by options, each given as
// "--name value" or "--name=value".
#ifndef NOMENTCTL_NOMENTCTL_ARGUMENTS_H
#define NOMENTCTL_NOMENTCTL_ARGUMENTS_H

#include <string>

namespace nomentctl {

enum class Command { kQuery, kAdd, kDelete, kStatus, kList, kHelp };

struct Request {
  Command command = Command::kHelp;
  int pid = -1;                    // -1: any process
  unsigned int uid = 0xFFFFFFFFu;  // 4294967295: any user
  unsigned int gid = 0xFFFFFFFFu;  // 4294967295: any group
  std::string domain;
  int timeoutMs = 5000;  // how long to wait for each part of the daemon's answer
  bool json = false;     // status and list: the daemon's answer as JSON
};

// Parses argv[1..argc). status and list take only --json and --timeout. --pid, --uid and --gid are
// required for every other command and take a decimal number
// or "any"; add also requires --domain (at most 255 bytes); delete accepts it and ignores it. Returns
// false with a sentence in `error` for anything else.
bool ParseRequest(int argc, const char* const* argv, Request& request, std::string& error);

// Reads a PID (0..2147483647) or an ID (0..4294967295); "any" and "-1" are the wildcard.
bool ParsePid(const std::string& text, int& pid);
bool ParseId(const std::string& text, unsigned int& id);

}  // namespace nomentctl

#endif
