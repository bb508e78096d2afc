// The parsed command line of plenarctl and the exit statuses shared by its commands.
#ifndef PLENARCTL_INVOCATION_H
#define PLENARCTL_INVOCATION_H

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace plenarctl {

constexpr int kExitYes = 0;    // allowed, found, done
constexpr int kExitNo = 1;     // denied, nothing found, refused
constexpr int kExitError = 2;  // the question could not be asked or answered

struct Invocation {
  std::string command;
  std::string question;  // the word after "eval" (a question command) or "test" (the table file)
  std::map<std::string, std::string> options;  // "--name" -> value
  std::set<std::string> flags;                 // "--json", "--verbose", "--help"

  bool Has(const std::string& option) const { return options.count(option) > 0; }
  // The option's value, or `fallback` when it was not given.
  std::string Get(const std::string& option, const std::string& fallback = "") const {
    const auto it = options.find(option);
    return it == options.end() ? fallback : it->second;
  }
  bool Flag(const std::string& flag) const { return flags.count(flag) > 0; }
};

// Prints "plenarctl: <message>" on standard error (or `err`) and returns kExitError.
int Fail(const std::string& message);
int Fail(std::FILE* err, const std::string& message);
// As Fail, for a bad command line: "plenarctl: invalid argument: <message>" and a pointer to --help.
int InvalidArgument(const std::string& message);
int InvalidArgument(std::FILE* err, const std::string& message);

}  // namespace plenarctl

#endif
