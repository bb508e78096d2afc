/*
 * Splits plenarctl's command line into an Invocation and checks option values. ParseArguments
 * knows the options and flags of every command together, so it refuses only unknown names, missing
 * values and repeats. Each command then calls CheckOptions with its own allowed set, and the
 * global options always pass. The Parse and Is helpers validate single values the commands read
 * afterwards. Fail and InvalidArgument print the one "plenarctl:" error line and choose the exit
 * status.
 */
#include "Arguments.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

#include "CapabilityQueryConfig.h"
#include "Refusal.h"

namespace plenarctl {

namespace {

// Options that take a value; a dashed word found neither here nor in kFlags is an unknown option.
const std::set<std::string> kValueOptions = {
    "--domain",         "--address", "--service",     "--protocol",   "--resource",  "--action", "--port",
    "--security-level", "--count",   "--socket-name", "--collection", "--manifests", "--keys"};
// Flags take no value; "-h" is stored as "--help".
const std::set<std::string> kFlags = {"--json", "--verbose", "--help", "-h", "--explain"};
// CheckOptions permits these for every command, whatever its allowed set says.
const std::set<std::string> kGlobal = {"--socket-name", "--verbose", "--help", "-h"};

// Accepts only plain decimal digits, at most ten, with no sign, space or empty text. For example,
// "65536" with a limit of 65535 converts but returns false.
bool ParseUnsigned(const std::string& text, unsigned long limit, unsigned long& value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoul(text);
  return value <= limit;
}

}  // namespace

int Fail(const std::string& message) { return Fail(stderr, message); }

// A permission refusal, recognised from the message text, exits kExitNo like any other refusal;
// every other message exits kExitError.
int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "plenarctl: %s\n", message.c_str());
  return admin_socket::IsPermissionDenied(message) ? kExitNo : kExitError;
}

int InvalidArgument(const std::string& message) { return InvalidArgument(stderr, message); }

// Unlike Fail, this always exits kExitError and adds the hint to --help.
int InvalidArgument(std::FILE* err, const std::string& message) {
  std::fprintf(err, "plenarctl: invalid argument: %s\nTry \"plenarctl --help\".\n", message.c_str());
  return kExitError;
}

bool ParseArguments(int argc, char** argv, Invocation& invocation, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A word is an option only if it starts with '-' and has at least two characters, so "-" alone
    // counts as a positional word.
    if (word.size() < 2 || word[0] != '-') {
      // For eval and test, the first word after the command is the question, as in "eval allowed".
      // Any further positional word reaches the error below.
      if ((invocation.command == "eval" || invocation.command == "test") && invocation.question.empty()) {
        invocation.question = word;
        continue;
      }
      if (!invocation.command.empty()) {
        error = "unexpected argument \"" + word + "\"";
        return false;
      }
      invocation.command = word;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // The split is at the first '=': "--domain=a=b" gives the value "a=b", and "--domain=" gives
    // an empty value.
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      inlineValue = true;
    }
    if (kFlags.count(word) > 0) {
      if (inlineValue) {
        error = "option " + word + " takes no value";
        return false;
      }
      invocation.flags.insert(word == "-h" ? "--help" : word);
      continue;
    }
    if (kValueOptions.count(word) == 0) {
      error = "unknown option " + word;
      return false;
    }
    // The next argument is taken whatever it looks like, so "--domain --json" sets the domain to
    // "--json".
    if (!inlineValue) {
      if (i + 1 >= argc) {
        error = "option " + word + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    // emplace fails when the name is already stored, whichever form was used. "--port 1 --port=2"
    // is therefore refused.
    if (!invocation.options.emplace(word, value).second) {
      error = "option " + word + " is given twice";
      return false;
    }
  }
  return true;
}

// Options are checked before flags, each in sorted order, so the first offender reported is the
// alphabetically first option.
bool CheckOptions(const Invocation& invocation, const std::set<std::string>& allowed, std::string& error) {
  auto permitted = [&allowed](const std::string& name) {
    return allowed.count(name) > 0 || kGlobal.count(name) > 0;
  };
  for (const auto& option : invocation.options) {
    if (!permitted(option.first)) {
      error = "option " + option.first + " does not apply to " + invocation.command;
      return false;
    }
  }
  for (const std::string& flag : invocation.flags) {
    if (!permitted(flag)) {
      error = "option " + flag + " does not apply to " + invocation.command;
      return false;
    }
  }
  return true;
}

// Accepts "0" to "65535"; the cast cannot lose bits after that range check.
bool ParsePort(const std::string& text, uint16_t& port) {
  unsigned long value = 0;
  if (!ParseUnsigned(text, 65535, value)) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Accepts 1 to 4294967295; "0" passes ParseUnsigned but is refused here.
bool ParseCount(const std::string& text, unsigned long& count) {
  return ParseUnsigned(text, 4294967295UL, count) && count > 0;
}

// Each level matches either its word or its number, e.g. "2" and "confidential" both give
// kSecurityLevelConfidential. Anything else leaves `level` unchanged and returns false.
bool ParseSecurityLevel(const std::string& text, capability_query_if::SecurityLevel& level) {
  using namespace capability_query_if;
  const struct {
    const char* word;
    const char* number;
    SecurityLevel level;
  } kLevels[] = {{"none", "0", kSecurityLevelNone},
                 {"authentic", "1", kSecurityLevelAuthentic},
                 {"confidential", "2", kSecurityLevelConfidential},
                 {"any", "8", kSecurityLevelAny}};
  for (const auto& entry : kLevels) {
    if (text == entry.word || text == entry.number) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

bool IsIpv6Address(const std::string& text) {
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// No '/' or '.' is allowed, so the name, once joined to the run directory by QuerySocketPath,
// stays one entry of that directory.
bool IsValidSocketName(const std::string& name) {
  return !name.empty() &&
         name.size() <=
             static_cast<std::size_t>(capability_query_if::CapabilityQueryConfig::MAX_SOCKET_NAME_SIZE) &&
         name.find_first_of("./") == std::string::npos;
}

}  // namespace plenarctl
