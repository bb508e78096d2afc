/*
 * Prints plenarctl's help text: the commands with their options, the administration commands, the
 * global options and the exit statuses. main writes it to standard output for --help.
 */
#include <cstdio>

#include "Commands.h"

namespace plenarctl {

// The caller picks the stream. Nothing is flushed here.
void PrintUsage(std::FILE* stream) {
  // One literal built from adjacent string pieces joined at compile time. fputs writes it
  // unchanged and adds no newline, so the text ends with its own. Keep the option lists in step
  // with the checks each command makes, for example server-caps accepting "any" for --port and
  // --security-level, and client-caps rejecting --port and --address. The exit statuses named at
  // the end match those the commands return: 0, 1 and 2.
  std::fputs(
      "Usage: plenarctl [--socket-name NAME] [--verbose] COMMAND [OPTIONS]\n"
      "\n"
      "Asks the manifest daemon plenar about its access policy, makes it reload its local manifests, or\n"
      "follows its change notifications.\n"
      "\n"
      "Commands:\n"
      "  allowed         Is an action allowed?\n"
      "                    --domain NAME | --address IPV6, --protocol P, --service S, --action A\n"
      "                    [--resource R]\n"
      "  may-offer       May a domain offer a service?\n"
      "                    --domain NAME | --address IPV6, --protocol P, --service S [--port N]\n"
      "                    (port 0 or none: any port)\n"
      "  security-level  The security level of a service.\n"
      "                    --service S [--protocol P] [--domain NAME | --address IPV6] [--port N],\n"
      "                    or without --service: --address IPV6 --port N\n"
      "  client-caps     The client capabilities matching a filter (no option: all of them).\n"
      "                    [--domain NAME] [--protocol P] [--service S] [--resource R] [--action A] "
      "[--json]\n"
      "  server-caps     The server capabilities matching a filter (no option: all of them).\n"
      "                    [--domain NAME] [--protocol P] [--service S] [--port N|any]\n"
      "                    [--security-level none|authentic|confidential|any] [--json]\n"
      "  reload          Makes the daemon process its local manifests again and waits until it has\n"
      "                  (root or the daemon's own user only).\n"
      "  watch           Prints each change notification with a time stamp until interrupted:\n"
      "                  \"capability cache invalidated\" and \"manifest digest <32 characters>\".\n"
      "                    [--count N]  stop after N notifications\n"
      "\n"
      "Administration (root or the daemon's own user, over its administration socket\n"
      "/var/run/adaptive/doz/vorsk-qelt/plenar/admin.sock):\n"
      "  status          Version, uptime, collections with their manifests and versions, the combined\n"
      "                  digest, peers heard, the last reload, queries answered and answer times.\n"
      "  manifests       Every stored manifest: FQN, collection, source file or peer, time stamp, digest.\n"
      "                    [--collection C]\n"
      "  explain         Why an allowed or may-offer question is answered as it is: the capability rows\n"
      "                  that grant it, or the nearest ones and the conditions they fail. The options of\n"
      "                  allowed (with --action) or of may-offer (without).\n"
      "  metrics         The counters in the Prometheus text format.\n"
      "\n"
      "Options:\n"
      "  --socket-name NAME  the daemon's query socket in /var/run/adaptive/doz/vorsk-qelt/plenar\n"
      "                      (default: as set in\n"
      "                      /var/run/doz/config/capability-query-if/capability-query.ini,\n"
      "                      else PlnrCapabilityQueryIf)\n"
      "  --json              client-caps, server-caps, status, manifests, explain: print the answer as\n"
      "                      JSON\n"
      "  --verbose           log the exchanges on standard error\n"
      "  --help              print this text\n"
      "\n"
      "Exit status: 0 allowed, found or done; 1 denied, nothing found or refused; 2 error (the daemon not\n"
      "running, a socket missing, an invalid argument).\n"
      "When BRIMOR_ROOT is set, every path above is taken below it.\n",
      stream);
}

}  // namespace plenarctl
