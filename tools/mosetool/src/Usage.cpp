#include <iostream>

#include "Commands.h"

namespace mosetool {

void PrintUsage() {
  std::cout <<
      R"(Usage: mosetool <command> [arguments]

Signs, checks and shows signed containers: a base64 header, payload and signature joined by
dots, the signature being ECDSA on the P-256 curve with SHA-256 over the text before the second dot.

Commands:
  sign [PAYLOAD_FILE | -] --key PRIVATE_KEY [options]
      Signs the payload (JSON or text) read from PAYLOAD_FILE, or from standard input when the
      file is "-" or left out, and writes the container to standard output as one line.
        --key FILE     private key, unencrypted PKCS#8 PEM on P-256 (required)
        --kid ID       key identifier, written as header member "kid"
        --ts TIME      signing time YYYY-MM-DDTHH:MM:SS, header member "ts" (default: now, UTC)
        --alg NAME     header member "alg" (default: ES256)
        --cty TYPE     header member "cty" (left out by default)
        --standard     standard base64 alphabet with "=" padding (default: URL-safe, no padding)
        --no-newline   no line feed after the container; a padded container must be stored
                       without one, since nothing but white space may follow an unpadded signature

  verify CONTAINER_FILE | - --pubkey PUBLIC_KEY
      Checks the container exactly as stored, as the daemons do: header rules ("alg" present,
      "cty" not "none", no member name twice) and the signature under PUBLIC_KEY (DER
      SubjectPublicKeyInfo or PEM). Says why when the container is rejected.

  inspect CONTAINER_FILE | -
      Shows the decoded header and payload, the encoding and the manifest digest (first 16 bytes
      of SHA-256 over the container text, as 32 hexadecimal characters). Does not check the
      signature.

  --help, -h     this text

Exit status: 0 success (verify: the container is valid); 1 verify: the container is rejected;
2 usage error, unreadable file or key, or input that is not a container at all.
)";
}

int UsageError(const std::string& message) {
  std::cerr << "mosetool: " << message << "\nTry 'mosetool --help' for more information.\n";
  return EXIT_USAGE;
}

int Fail(const std::string& message, int status) {
  std::cerr << "mosetool: " << message << "\n";
  return status;
}

}  // namespace mosetool
