// mosetool: signs, checks and shows signed containers. See PrintUsage for the command line.
#include <cstdio>
#include <string>

#include "BrimorVersion.h"
#include "Commands.h"

int main(int argc, char** argv) {
  // With no arguments the command is empty, and the run ends in the "a command is needed" usage
  // error below.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sign") {
    return mosetool::RunSign(argc, argv);
  }
  if (command == "verify") {
    return mosetool::RunVerify(argc, argv);
  }
  if (command == "inspect") {
    return mosetool::RunInspect(argc, argv);
  }
  if (command == "check") {
    return mosetool::RunCheck(argc, argv);
  }
  // The bare word help is accepted as well as --help and -h, but only in the command position.
  if (command == "--help" || command == "-h" || command == "help") {
    mosetool::PrintUsage();
    return mosetool::EXIT_VALID;
  }
  if (command == "--version") {
    // BRIMOR_VERSION_TEXT comes from BrimorVersion.h and is printed as a C string.
    std::printf("mosetool %s\n", BRIMOR_VERSION_TEXT);
    return mosetool::EXIT_VALID;
  }
  if (command.empty()) {
    return mosetool::UsageError("a command is needed: sign, verify, inspect or check");
  }
  // Anything else in the command position, including an option other than --help, -h or --version,
  // is reported as an unknown command.
  return mosetool::UsageError("unknown command \"" + command + "\"");
}
