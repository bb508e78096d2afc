// The plugin's settings from the broker configuration ("plugin_opt_<name> <value>" lines).
//
//   service     the broker's service name in the manifests (required)
//   cache       "true" (default) or "false": keep plenar's answers until its next change notification
//   timeout_ms  longest wait for an answer, 1 to 60000 (default 500)
//   retry_ms    shortest time between connection attempts while plenar cannot be reached, 1 to 60000
//               (default 500)
//   socket      system path of plenar's query socket (default: its standard path; BRIMOR_ROOT applies)
//   counters_interval_s
//               how often the allowed and denied checks are counted into the log, 0 to 86400 seconds
//               (default 600; 0: only when the broker stops)
#ifndef MOSQUITTO_PLENAR_PLUGIN_OPTIONS_H
#define MOSQUITTO_PLENAR_PLUGIN_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "PlenarAuthority.h"

namespace mosquitto_plenar {

extern const char* const kDefaultQuerySocket;

// Reads `options` (name without the "plugin_opt_" prefix, value) into `settings`. False with `error` for
// an unknown name, a bad value or a missing service.
bool ParsePluginOptions(const std::vector<std::pair<std::string, std::string>>& options,
                        AuthorityOptions& settings, std::string& error);

}  // namespace mosquitto_plenar

#endif
