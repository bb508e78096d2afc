/*
 * Turns argv into a Request. The command word is looked up first, then each "--name value" or
 * "--name=value" option is gathered into a map after checking it is allowed for that command. The
 * numbers are validated only once the loop is done. Every failure leaves a sentence in `error` and
 * returns false. ParseRequest is the only caller of ParseTimeout, and it calls it last on both the
 * administration and the alias path.
 */
#include "NomentctlArguments.h"

#include <cctype>
#include <map>
#include <set>

namespace nomentctl {
namespace {

// The header text and the error message below also state 255, so all three must change together.
constexpr std::size_t MAX_DOMAIN_LENGTH = 255;

// Plain decimal digits only: no sign, no blanks, no trailing text.
bool ParseDecimal(const std::string& text, unsigned long long maximum, unsigned long long& value) {
  // Twenty digits is the length of the largest unsigned long long. Because value never exceeds
  // `maximum` before the next multiply, value*10+9 cannot overflow for the maxima used here. For
  // example, "4294967296" against 4294967295 fails on its last digit. Leading zeros are accepted:
  // "0042" gives 42.
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
    if (value > maximum) return false;
  }
  return true;
}

// "-2" and other negative numbers fail in ParseDecimal because '-' is not a digit.
bool IsWildcard(const std::string& text) { return text == "any" || text == "-1"; }

bool ParseTimeout(std::map<std::string, std::string>& options, Request& request, std::string& error) {
  if (options.count("timeout") == 0) return true;
  unsigned long long timeout = 0;
  // ParseDecimal accepts "0", so zero is rejected here. The 3600000 ceiling fits in an int for the
  // cast below.
  if (!ParseDecimal(options["timeout"], 3600000ULL, timeout) || timeout == 0) {
    error = "invalid --timeout \"" + options["timeout"] + "\": expected milliseconds from 1 to 3600000";
    return false;
  }
  request.timeoutMs = static_cast<int>(timeout);
  return true;
}

}  // namespace

bool ParsePid(const std::string& text, int& pid) {
  if (IsWildcard(text)) {
    pid = -1;
    return true;
  }
  unsigned long long value = 0;
  if (!ParseDecimal(text, 2147483647ULL, value)) return false;
  pid = static_cast<int>(value);
  return true;
}

bool ParseId(const std::string& text, unsigned int& id) {
  if (IsWildcard(text)) {
    // The wildcard stores 4294967295, the same value an explicit "4294967295" yields, so the two
    // cannot be told apart later.
    id = 0xFFFFFFFFu;
    return true;
  }
  unsigned long long value = 0;
  if (!ParseDecimal(text, 4294967295ULL, value)) return false;
  id = static_cast<unsigned int>(value);
  return true;
}

bool ParseRequest(int argc, const char* const* argv, Request& request, std::string& error) {
  if (argc < 2) {
    error = "a command is needed: query, add, delete, status or list";
    return false;
  }
  const std::string command = argv[1];
  // Help is recognised as the first word before the command lookup, and also among options below.
  if (command == "help" || command == "--help" || command == "-h") {
    request.command = Command::kHelp;
    return true;
  }
  const std::map<std::string, Command> commands = {{"query", Command::kQuery},
                                                   {"add", Command::kAdd},
                                                   {"delete", Command::kDelete},
                                                   {"status", Command::kStatus},
                                                   {"list", Command::kList}};
  const auto found = commands.find(command);
  if (found == commands.end()) {
    error = "unknown command \"" + command + "\" (expected query, add, delete, status or list)";
    return false;
  }
  request.command = found->second;

  // status and list accept only --timeout, plus a value-less --json handled in the loop.
  const bool administration = request.command == Command::kStatus || request.command == Command::kList;
  std::set<std::string> allowed = {"timeout"};
  if (!administration) allowed.insert({"pid", "uid", "gid"});
  if (request.command == Command::kAdd || request.command == Command::kDelete) allowed.insert("domain");
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    // --help anywhere among the options ends parsing and skips checking the words after it. A
    // --help already taken as another option's value is not seen.
    if (word == "--help" || word == "-h") {
      request.command = Command::kHelp;
      return true;
    }
    // rfind with position 0 is a prefix test. Bare words and single-dash options are rejected.
    if (word.rfind("--", 0) != 0) {
      error = "unexpected argument \"" + word + "\"";
      return false;
    }
    word = word.substr(2);
    // For query, add and delete, "json" falls through and is then refused as an unknown option.
    if (word == "json" && administration) {
      request.json = true;
      continue;
    }
    std::string value;
    const std::size_t equals = word.find('=');
    // The split is at the first '=', so a value may itself contain '='. "--domain=" gives an empty
    // value.
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
    } else if (i + 1 < argc) {
      // Otherwise the next word is always taken as the value, even if it starts with "--".
      value = argv[++i];
    } else {
      error = "option --" + word + " needs a value";
      return false;
    }
    // The allowed check runs after the value is taken, so "--foo bar" reports --foo and consumes
    // bar.
    if (allowed.count(word) == 0) {
      error = "unknown option --" + word + " for " + command;
      return false;
    }
    // emplace does not overwrite, so "--pid 1 --pid=2" is refused as given twice.
    if (!options.emplace(word, value).second) {
      error = "option --" + word + " given twice";
      return false;
    }
  }

  if (administration) return ParseTimeout(options, request, error);
  for (const char* name : {"pid", "uid", "gid"}) {
    if (options.count(name) == 0) {
      error = std::string("option --") + name + " is required (a number, or \"any\")";
      return false;
    }
  }
  if (!ParsePid(options["pid"], request.pid)) {
    error = "invalid --pid \"" + options["pid"] + "\": expected a number from 0 to 2147483647, or \"any\"";
    return false;
  }
  for (const char* name : {"uid", "gid"}) {
    unsigned int& target = std::string(name) == "uid" ? request.uid : request.gid;
    if (!ParseId(options[name], target)) {
      error = std::string("invalid --") + name + " \"" + options[name] +
              "\": expected a number from 0 to 4294967295, or \"any\"";
      return false;
    }
  }
  if (request.command == Command::kAdd && options.count("domain") == 0) {
    error = "option --domain is required for add";
    return false;
  }
  // For delete without --domain, operator[] inserts an empty string, so request.domain becomes "".
  request.domain = options["domain"];
  if (request.domain.size() > MAX_DOMAIN_LENGTH) {
    error = "invalid --domain: " + std::to_string(request.domain.size()) + " bytes, at most 255 are allowed";
    return false;
  }
  return ParseTimeout(options, request, error);
}

}  // namespace nomentctl
