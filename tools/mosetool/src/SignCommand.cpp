/*
 * Implements the sign command: it parses the options after the command word, builds the header
 * fields from --alg, --cty, --kid and --ts, reads the payload from a file or piped standard input,
 * loads the private key and prints the signed container on standard output. Every check runs
 * before anything is written, so a refused or failed run leaves standard output empty and returns
 * through UsageError or Fail with the usage status. The kid rule is checked only after the key has
 * loaded, so a bad key is reported before a missing --kid.
 */
#include <iostream>
#include <memory>
#include <unistd.h>

#include "Arguments.h"
#include "Commands.h"
#include "InputFiles.h"
#include "ManifestKeys.h"
#include "MoseSigner.h"

namespace mosetool {

int RunSign(int argc, const char* const* argv) {
  // Value options come first, then flags. The final 1 matches the single optional payload path:
  // with two paths, ParseArguments refuses the second as an unexpected argument.
  const CommandSyntax syntax{{"key", "kid", "ts", "alg", "cty"}, {"standard", "no-newline", "no-kid"}, 1};
  Arguments args;
  std::string error;
  // Parsing starts at argv index 2, past the program name and the command word that main
  // dispatched on.
  if (!ParseArguments(argc, argv, 2, syntax, args, error)) {
    return UsageError("sign: " + error);
  }
  if (args.help) {
    PrintUsage();
    return EXIT_VALID;
  }
  if (!args.Has("key")) {
    return UsageError("sign needs --key with a PKCS#8 PEM private key");
  }
  mose_signer::MoseHeaderFields fields;
  // The ES256 default applies only when the option is absent. An explicit empty value such as
  // --alg "" stays empty and is refused below.
  fields.alg = args.Get("alg", "ES256");
  fields.cty = args.Get("cty");
  fields.kid = args.Get("kid");
  // Without --ts the current time is used. A supplied time is checked against the fixed form
  // below, so a value like "yesterday" is refused.
  fields.ts = args.Has("ts") ? args.Get("ts") : mose_signer::CurrentTimeStamp();
  if (fields.alg.empty()) {
    return UsageError("sign: --alg needs a value");
  }
  if (!mose_signer::IsValidTimeStamp(fields.ts)) {
    return UsageError("sign: --ts must be a time like 2024-05-01T12:00:00, not \"" + fields.ts + "\"");
  }

  const std::string payloadPath = args.positional.empty() ? "-" : args.positional[0];
  // This refuses to wait on a terminal: reading the payload from an interactive standard input
  // would block until someone types it.
  if (payloadPath == "-" && isatty(STDIN_FILENO)) {
    return UsageError("sign: give a payload file, or pipe the payload into standard input");
  }
  std::string payload;
  if (!ReadInput(payloadPath, payload, error)) {
    return Fail(error, EXIT_USAGE);
  }
  // An empty file or an empty pipe gives an empty payload, which is refused rather than signed.
  if (payload.empty()) {
    return Fail("the payload in " + InputName(payloadPath) + " is empty; there is nothing to sign",
                EXIT_USAGE);
  }

  const std::unique_ptr<mose_signer::MoseSigner> signer =
      mose_signer::MoseSigner::FromKeyFile(args.Get("key"), &error);
  if (!signer) {
    return Fail("cannot use the private key: " + error, EXIT_USAGE);
  }
  // plenar verifies a manifest only under the key its "kid" names: a container without one is a manifest
  // it rejects, so leaving it out has to be asked for.
  const bool noKid = args.flags.count("no-kid") != 0;
  if (noKid && args.Has("kid")) {
    return UsageError("sign takes --kid or --no-kid, not both");
  }
  // --kid= with an empty value counts as no kid at all, so it gets the same refusal as a missing
  // option.
  if (!noKid && args.Get("kid").empty()) {
    return UsageError(
        "sign needs --kid ID: plenar rejects a manifest without a key identifier (built-in keys: " +
        BuiltInKeyNames() +
        "); give --no-kid for a container whose reader ignores it (plenar's configuration, noment's alias "
        "collection)");
  }
  // URL-safe base64 without padding is the default; --standard selects the standard alphabet with
  // "=" padding.
  const mose_signer::Alphabet alphabet =
      args.flags.count("standard") != 0 ? mose_signer::Alphabet::kStandard : mose_signer::Alphabet::kUrlSafe;
  const std::string container = signer->Sign(payload, fields, alphabet, &error);
  // Sign reports failure with an empty container and puts the reason in error.
  if (container.empty()) {
    return Fail("signing failed: " + error, EXIT_USAGE);
  }
  std::cout << container;
  // The line feed can be left out because a padded container must be stored without one: verify
  // rejects a line end after "=" padding.
  if (args.flags.count("no-newline") == 0) {
    std::cout << '\n';
  }
  std::cout.flush();
  // The stream is flushed before it is tested, so a failed write shows in std::cout's state and
  // becomes the usage status instead of a silent success.
  return std::cout ? EXIT_VALID : Fail("cannot write the container to standard output", EXIT_USAGE);
}

}  // namespace mosetool
