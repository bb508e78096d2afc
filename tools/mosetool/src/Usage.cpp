/*
 * Holds the help text and the two error reporters that every shown command returns through.
 * PrintUsage writes to standard output. UsageError and Fail write to standard error behind the
 * prefix "mosetool: " and hand back an exit status, so a command can end with a single return
 * statement. UsageError always yields EXIT_USAGE and adds a pointer to --help. Fail takes its
 * status from the caller, as verify does when it passes EXIT_INVALID for a rejected container.
 */
#include <iostream>

#include "Commands.h"

namespace mosetool {

// Called for the top-level --help, -h and help, and for --help or -h after a command. Its shown
// callers then return EXIT_VALID.
void PrintUsage() {
  // The raw string keeps the layout exactly as written. The tests match its first line, "Usage:
  // mosetool <command> [arguments]", and the phrase "Exit status: 0 success", so those must stay
  // as they are.
  std::cout <<
      R"(Usage: mosetool <command> [arguments]

Signs, checks and shows signed containers: a base64 header, payload and signature joined by
dots, the signature being ECDSA on the P-256 curve with SHA-256 over the text before the second dot.

Commands:
  sign [PAYLOAD_FILE | -] --key PRIVATE_KEY [options]
      Signs the payload (JSON or text) read from PAYLOAD_FILE, or from standard input when the
      file is "-" or left out, and writes the container to standard output as one line.
        --key FILE     private key, unencrypted PKCS#8 PEM on P-256 (required)
        --kid ID       key identifier, written as header member "kid": the built-in key
                       plenar verifies a manifest under (required for a manifest)
        --no-kid       no "kid", for a container whose reader ignores it (plenar's
                       configuration, noment's alias collection); without --kid or
                       --no-kid, sign refuses
        --ts TIME      signing time YYYY-MM-DDTHH:MM:SS, header member "ts" (default: now, UTC)
        --alg NAME     header member "alg" (default: ES256)
        --cty TYPE     header member "cty" (left out by default)
        --standard     standard base64 alphabet with "=" padding (default: URL-safe, no padding)
        --no-newline   no line feed after the container; a padded container must be stored
                       without one, since nothing but white space may follow an unpadded signature

  verify CONTAINER_FILE | - (--pubkey PUBLIC_KEY | --builtin)
      Checks the container exactly as stored, as the daemons do: header rules ("alg" present,
      "cty" not "none", no member name twice) and the signature under PUBLIC_KEY (DER
      SubjectPublicKeyInfo or PEM). Says why when the container is rejected.
        --builtin      verify a manifest as plenar does: under the built-in key that the
                       header's "kid" names; a container without a known "kid" is rejected
                       (plenar's configuration file has no "kid": use --pubkey for it)

  check MANIFEST_FILE...
      Checks signed manifests before they are shipped, and reports each fault as
      FILE:LINE:COLUMN: PART: MESSAGE, the position being in the part named (the decoded header
      or payload; the file itself for the container and the signature): the header rules, a
      "kid" that names a built-in key and a signature that holds under it, "ts"; a payload that
      is strict JSON (plenar also reads lenient JSON, other readers may not), without unknown
      or repeated keys, with "Name" and "DomainName" forming a valid FQN, IPv6 addresses that
      parse, server capabilities with "Name", "Protocol", "Port" 1-65535 and "Security" none,
      authentic or confidential, and client capabilities "protocol#service[#resource]" with a
      list of actions. Prints "FILE: clean" for a file without faults.

  inspect CONTAINER_FILE | -
      Shows the decoded header and payload, the encoding and the manifest digest (first 16 bytes
      of SHA-256 over the container text, as 32 hexadecimal characters). Does not check the
      signature.

  --help, -h     this text
  --version      print mosetool's version

Exit status: 0 success (verify: the container is valid; check: every file is clean); 1 verify:
the container is rejected, check: a file has a fault; 2 usage error, unreadable file or key, or
(except for check) input that is not a container at all.
)";
}

// Used for malformed command lines and missing options. The second line sends the user to --help,
// which Fail does not add.
int UsageError(const std::string& message) {
  std::cerr << "mosetool: " << message << "\nTry 'mosetool --help' for more information.\n";
  return EXIT_USAGE;
}

// Used for errors that come after a well-formed command line, such as unreadable files, unusable
// keys or rejected containers. It returns status unchanged so the caller can write return
// Fail(...).
int Fail(const std::string& message, int status) {
  std::cerr << "mosetool: " << message << "\n";
  return status;
}

}  // namespace mosetool
