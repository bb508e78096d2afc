// nomentctl: asks the alias daemon for domains and changes its dynamic aliases. See PrintUsage.
#include <cstdio>
#include <string>

#include "BrimorVersion.h"
#include "NomentctlArguments.h"
#include "NomentctlCommands.h"

// Dispatches nomentctl's command line. Only a lone --version prints the version and exits 0; with
// other words, --version goes to ParseRequest like any option. A parse failure goes to Fail, which
// exits 2. Status and list share RunAdministration. Help leaves the switch and prints the usage
// with exit 0.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("nomentctl %s\n", BRIMOR_VERSION_TEXT);
    return nomentctl::EXIT_FOUND;
  }
  nomentctl::Request request;
  std::string error;
  if (!nomentctl::ParseRequest(argc, argv, request, error)) return nomentctl::Fail(error);
  switch (request.command) {
    case nomentctl::Command::kQuery:
      return nomentctl::RunQuery(request);
    case nomentctl::Command::kAdd:
      return nomentctl::RunAdd(request);
    case nomentctl::Command::kDelete:
      return nomentctl::RunDelete(request);
    case nomentctl::Command::kStatus:
    case nomentctl::Command::kList:
      return nomentctl::RunAdministration(request);
    case nomentctl::Command::kHelp:
      break;
  }
  nomentctl::PrintUsage();
  return nomentctl::EXIT_FOUND;
}
