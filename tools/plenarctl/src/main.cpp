// plenarctl: asks the manifest daemon questions from the command line. See PrintUsage.
#include <cstdio>
#include <map>
#include <string>

#include "Arguments.h"
#include "BrimorVersion.h"
#include "Commands.h"
#include "DOZLogging.h"

int main(int argc, char** argv) {
  using namespace plenarctl;
  // Checked before parsing, and only as the sole argument, so --version needs no command.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("plenarctl %s\n", BRIMOR_VERSION_TEXT);
    return kExitYes;
  }
  Invocation invocation;
  std::string error;
  // A parse error exits through InvalidArgument with status 2, before logging is set up.
  if (!ParseArguments(argc, argv, invocation, error)) {
    return InvalidArgument(error);
  }
  // --help is honoured after a successful parse, whatever command is given.
  if (invocation.Flag("--help")) {
    PrintUsage(stdout);
    return kExitYes;
  }
  // The libraries log through this program's back end; plenarctl speaks for itself unless asked to show
  // the exchanges (BRIMOR_LOG_LEVEL overrides either way).
  doz_logging::DOZLogging::InitLogging(
      "PCTL", invocation.Flag("--verbose") ? doz_logging::kDebug : doz_logging::kOff);

  // Maps each command word to its handler; the handler's return value becomes the process exit
  // status.
  const std::map<std::string, int (*)(const Invocation&)> commands = {{"allowed", &RunAllowed},
                                                                      {"may-offer", &RunMayOffer},
                                                                      {"security-level", &RunSecurityLevel},
                                                                      {"client-caps", &RunClientCaps},
                                                                      {"server-caps", &RunServerCaps},
                                                                      {"reload", &RunReload},
                                                                      {"watch", &RunWatch},
                                                                      {"status", &RunStatus},
                                                                      {"manifests", &RunManifests},
                                                                      {"explain", &RunExplain},
                                                                      {"metrics", &RunMetrics},
                                                                      {"eval", &RunEval},
                                                                      {"test", &RunTest}};
  // Tested before the lookup so an empty command gets the list of commands rather than "unknown
  // command".
  if (invocation.command.empty()) {
    return InvalidArgument(
        "a command is needed: allowed, may-offer, security-level, client-caps, server-caps, "
        "reload, watch, status, manifests, explain, metrics, eval or test");
  }
  const auto command = commands.find(invocation.command);
  if (command == commands.end()) {
    return InvalidArgument("unknown command \"" + invocation.command + "\"");
  }
  // Logging is already initialised here, so library output during the command follows --verbose.
  return command->second(invocation);
}
