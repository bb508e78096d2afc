// Command-line arguments of mosetool: one command word, options ("--name value", "--name=value" or a bare
// flag) and positional arguments, in any order after the command.
#ifndef MOSETOOL_ARGUMENTS_H
#define MOSETOOL_ARGUMENTS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mosetool {

struct Arguments {
  std::string command;
  std::map<std::string, std::string> options;  // by name without the dashes
  std::set<std::string> flags;                 // by name without the dashes
  std::vector<std::string> positional;
  bool help = false;

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Get(const std::string& option, const std::string& fallback = "") const;
};

// What a command accepts.
struct CommandSyntax {
  std::set<std::string> valueOptions;
  std::set<std::string> flagOptions;
  size_t maxPositional = 0;
};

// Parses argv[first..argc) for a command of the given syntax into `out`. Returns false with a sentence in
// `error` on an unknown option, a missing option value or too many positional arguments. "-" is a positional
// argument (standard input); "--help" and "-h" set `help`.
bool ParseArguments(int argc, const char* const* argv, int first, const CommandSyntax& syntax, Arguments& out,
                    std::string& error);

}  // namespace mosetool

#endif
