#include <iostream>

#include "Arguments.h"
#include "Commands.h"
#include "ContainerAnalysis.h"
#include "InputFiles.h"
#include "MoseParser.h"
#include "PublicKeyFile.h"

namespace mosetool {

int RunVerify(int argc, const char* const* argv) {
  const CommandSyntax syntax{{"pubkey"}, {}, 1};
  Arguments args;
  std::string error;
  if (!ParseArguments(argc, argv, 2, syntax, args, error)) {
    return UsageError("verify: " + error);
  }
  if (args.help) {
    PrintUsage();
    return EXIT_VALID;
  }
  if (args.positional.empty()) {
    return UsageError("verify needs a container file (or - for standard input)");
  }
  if (!args.Has("pubkey")) {
    return UsageError("verify needs --pubkey with a public key file");
  }
  std::vector<uint8_t> publicKey;
  if (!LoadPublicKeyDer(args.Get("pubkey"), publicKey, error)) {
    return Fail("cannot use the public key: " + error, EXIT_USAGE);
  }
  const std::string path = args.positional[0];
  std::string container;
  if (!ReadInput(path, container, error)) {
    return Fail(error, EXIT_USAGE);
  }
  const std::string malformation = DescribeMalformation(container);
  if (!malformation.empty()) {
    return Fail(InputName(path) + " is not a signed container: " + malformation, EXIT_USAGE);
  }
  if (!mose_parser::MoseParser::ValidateHeaderAndSignature(publicKey, container)) {
    return Fail(InputName(path) + " is NOT valid: " + ExplainRejection(container, publicKey), EXIT_INVALID);
  }
  std::cout << InputName(path) << " is valid: the header follows the rules and the signature matches under "
            << args.Get("pubkey") << ".\n";
  return EXIT_VALID;
}

}  // namespace mosetool
