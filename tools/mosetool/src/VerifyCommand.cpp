/*
 * Implements verify, which checks one container in three stages. First DescribeMalformation checks
 * the structure, and a failure there exits with the usage status. Next, with --builtin only, the
 * header's "kid" selects the key. Last, ValidateHeaderAndSignature checks the header rules and the
 * signature, and ExplainRejection supplies the reason when it fails. Only a container that passes
 * every stage produces output on standard output.
 */
#include <iostream>

#include "Arguments.h"
#include "Commands.h"
#include "ContainerAnalysis.h"
#include "InputFiles.h"
#include "ManifestKeys.h"
#include "MoseParser.h"
#include "PublicKeyFile.h"

namespace mosetool {

int RunVerify(int argc, const char* const* argv) {
  const CommandSyntax syntax{{"pubkey"}, {"builtin"}, 1};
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
  const bool builtin = args.flags.count("builtin") != 0;
  if (!builtin && !args.Has("pubkey")) {
    return UsageError("verify needs --pubkey with a public key file, or --builtin");
  }
  if (builtin && args.Has("pubkey")) {
    return UsageError("verify takes --pubkey or --builtin, not both");
  }
  std::vector<uint8_t> publicKey;
  std::string keyName = args.Get("pubkey");
  // With --builtin, publicKey stays empty at this point and is filled in below by FindBuiltInKey
  // from the header's "kid".
  if (!builtin && !LoadPublicKeyDer(keyName, publicKey, error)) {
    return Fail("cannot use the public key: " + error, EXIT_USAGE);
  }
  const std::string path = args.positional[0];
  std::string container;
  if (!ReadInput(path, container, error)) {
    return Fail(error, EXIT_USAGE);
  }
  // A structural fault such as a wrong part count, bad base64 or empty input is a usage error with
  // status 2, not a rejection with status 1.
  const std::string malformation = DescribeMalformation(container);
  if (!malformation.empty()) {
    return Fail(InputName(path) + " is not a signed container: " + malformation, EXIT_USAGE);
  }
  if (builtin) {
    // As the daemon does: the "kid" chooses the key, and without a known one nothing is checked.
    std::string kid;
    // An empty result means a key was found: publicKey and kid are set. Otherwise the result is
    // the reason for refusing.
    const std::string why = FindBuiltInKey(mose_parser::MoseParser::GetHeader(container), publicKey, kid);
    if (!why.empty()) {
      return Fail(InputName(path) + " is NOT valid: " + why, EXIT_INVALID);
    }
    // keyName now names the chosen built-in key instead of a file path, for the success message.
    keyName = "the built-in key \"" + kid + "\"";
  }
  if (!mose_parser::MoseParser::ValidateHeaderAndSignature(publicKey, container)) {
    // ValidateHeaderAndSignature answers only yes or no, so ExplainRejection provides the text
    // that follows "is NOT valid: ".
    return Fail(InputName(path) + " is NOT valid: " + ExplainRejection(container, publicKey), EXIT_INVALID);
  }
  std::cout << InputName(path) << " is valid: the header follows the rules and the signature matches under "
            << keyName << ".\n";
  return EXIT_VALID;
}

}  // namespace mosetool
