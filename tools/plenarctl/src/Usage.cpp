#include <cstdio>

#include "Commands.h"

namespace plenarctl {

void PrintUsage(std::FILE* stream) {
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
      "Options:\n"
      "  --socket-name NAME  the daemon's query socket in /var/run/adaptive/doz/vorsk-qelt/plenar\n"
      "                      (default: as set in\n"
      "                      /var/run/doz/config/capability-query-if/capability-query.ini,\n"
      "                      else PlnrCapabilityQueryIf)\n"
      "  --json              client-caps and server-caps: print the answer as JSON\n"
      "  --verbose           log the exchanges on standard error\n"
      "  --help              print this text\n"
      "\n"
      "Exit status: 0 allowed, found or done; 1 denied, nothing found or refused; 2 error (the daemon not\n"
      "running, a socket missing, an invalid argument).\n"
      "When BRIMOR_ROOT is set, every path above is taken below it.\n",
      stream);
}

}  // namespace plenarctl
