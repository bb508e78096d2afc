/*
 * Turns the broker's option pairs into AuthorityOptions. ParsePluginOptions sets only the socket
 * path to its default and keeps the caller's struct values for everything else. It then reads the
 * pairs in order, so a name given twice keeps its last value, and stops at the first unknown name
 * or bad value with a message in `error`. The service is checked only after all pairs are read, so
 * it may appear at any position.
 */
#include "PluginOptions.h"

#include <cerrno>
#include <cstdlib>

namespace mosquitto_plenar {

// Used unless a "socket" option gives another absolute path.
const char* const kDefaultQuerySocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/PlnrCapabilityQueryIf";

namespace {

bool ParseMilliseconds(const std::string& text, int& value) {
  // Only digits and at most five of them, so strtol cannot overflow and no sign, space or "0x"
  // gets through. Leading zeros pass: "00500" gives 500, while "100000" fails on its length.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) {
    return false;
  }
  const long number = std::strtol(text.c_str(), nullptr, 10);
  // Zero is refused here, but "60001" passes the length test and fails this range check.
  if (number < 1 || number > 60000) {
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

bool ParseSeconds(const std::string& text, int& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) {
    return false;
  }
  const long number = std::strtol(text.c_str(), nullptr, 10);
  // There is no lower bound because digit-only text cannot be negative, and 0 is a valid value.
  if (number > 86400) {
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool ParsePluginOptions(const std::vector<std::pair<std::string, std::string>>& options,
                        AuthorityOptions& settings, std::string& error) {
  settings.socketPath = kDefaultQuerySocket;
  for (const auto& option : options) {
    const std::string& name = option.first;
    const std::string& value = option.second;
    if (name == "service") {
      settings.service = value;
    } else if (name == "cache") {
      if (value != "true" && value != "false") {
        // Printable escapes control bytes and shortens long text, so a bad value shows up readable
        // in the broker log.
        error = "plugin_opt_cache must be true or false, not \"" + Printable(value) + "\"";
        return false;
      }
      settings.cache = value == "true";
    } else if (name == "timeout_ms" || name == "retry_ms") {
      // A reference picks the field so both names share one parser and one message, which repeats
      // the name as given.
      int& target = name == "timeout_ms" ? settings.timeoutMs : settings.retryMs;
      if (!ParseMilliseconds(value, target)) {
        error = "plugin_opt_" + name + " must be a number from 1 to 60000, not \"" + Printable(value) + "\"";
        return false;
      }
    } else if (name == "counters_interval_s") {
      if (!ParseSeconds(value, settings.countersIntervalS)) {
        error = "plugin_opt_counters_interval_s must be a number from 0 to 86400, not \"" + Printable(value) +
                "\"";
        return false;
      }
    } else if (name == "socket") {
      // Only a leading '/' is required; whether the path exists is not checked here.
      if (value.empty() || value[0] != '/') {
        error = "plugin_opt_socket must be an absolute path";
        return false;
      }
      settings.socketPath = value;
    } else {
      error = "unknown option plugin_opt_" + Printable(name);
      return false;
    }
  }
  // TextProblem returns an empty string for text a question may carry; the service must also be
  // non-empty.
  if (settings.service.empty() || !TextProblem(settings.service).empty()) {
    error = "plugin_opt_service must name the broker's service (no ' ; or control bytes)";
    return false;
  }
  return true;
}

}  // namespace mosquitto_plenar
