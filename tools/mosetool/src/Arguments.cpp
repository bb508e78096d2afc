/*
 * Turns the words after a command into an Arguments record under a CommandSyntax. Bare words
 * become positional arguments, and "--name" words become flags or valued options. Parsing stops at
 * the first error, and `out` keeps whatever was stored before it.
 */
#include "Arguments.h"

namespace mosetool {

std::string Arguments::Get(const std::string& option, const std::string& fallback) const {
  const auto it = options.find(option);
  // An option given with an empty value, as in "--out=", is present, so it yields "" rather than
  // the fallback.
  return it == options.end() ? fallback : it->second;
}

bool ParseArguments(int argc, const char* const* argv, int first, const CommandSyntax& syntax, Arguments& out,
                    std::string& error) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    // Words shorter than three characters or without a leading "--" are not long options. So "-"
    // is positional, while "--" alone or "-x" is an unknown option.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg.size() > 1 && arg[0] == '-') {
        error = "unknown option " + arg;
        return false;
      }
      if (out.positional.size() == syntax.maxPositional) {
        error = "unexpected argument " + arg;
        return false;
      }
      out.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    const size_t equals = name.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name.erase(equals);
    }
    // A flag written with "=value" is not taken as a flag; it is an error unless the name is also
    // a value option.
    if (syntax.flagOptions.count(name) != 0 && !inlineValue) {
      out.flags.insert(name);
    } else if (syntax.valueOptions.count(name) != 0) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          error = "option --" + name + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      out.options[name] = value;
    } else {
      error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

}  // namespace mosetool
