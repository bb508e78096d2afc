/*
 * Implements "mosetool inspect": reads one container and refuses it if it is malformed. It then
 * prints the size and encoding, the decoded header with known members in words, the payload as
 * text, the signature's length and a digest of the stored text. Nothing here checks the signature,
 * and header faults only add a warning line.
 */
#include <iostream>

#include "Arguments.h"
#include "Base64Codec.h"
#include "Commands.h"
#include "ContainerAnalysis.h"
#include "CryptoUtils.h"
#include "InputFiles.h"
#include "JsonParser.h"
#include "MoseParser.h"

namespace mosetool {

namespace {

constexpr size_t MANIFEST_DIGEST_LENGTH = 16;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

bool IsPrintableText(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Only control bytes below 0x20, other than line feed, carriage return and tab, make text
    // binary; bytes from 0x80 up, as in UTF-8, still count as printable.
    if (byte < 0x20 && c != '\n' && c != '\r' && c != '\t') {
      return false;
    }
  }
  return true;
}

// One line per header member that is known, in words.
void PrintHeaderFields(const std::string& header) {
  const std::vector<json_parser::KeyValuePair> pairs = mose_parser::MoseParser::PopulateHeader(header);
  const std::pair<const char*, const char*> known[] = {
      {"alg", "algorithm"}, {"kid", "key identifier"}, {"ts", "signed at"}, {"cty", "content type"}};
  // Members print in the fixed order of `known`, each at its first occurrence, and members not in
  // `known` are not listed.
  for (const auto& [key, words] : known) {
    for (const json_parser::KeyValuePair& pair : pairs) {
      if (pair.key == key) {
        std::cout << "  " << words << ": " << pair.value << "\n";
        break;
      }
    }
  }
  const std::string problem = DescribeHeaderProblem(header);
  if (!problem.empty()) {
    std::cout << "  Warning: " << problem << "; the daemons reject this container.\n";
  }
}

void PrintPayload(const std::string& payload) {
  if (!IsPrintableText(payload)) {
    std::cout << "Payload: " << payload.size() << " bytes of binary data (not shown)\n";
    return;
  }
  std::cout << "Payload (" << payload.size() << " bytes):\n" << payload;
  // Adds a line feed when the payload lacks one, so the next output starts on its own line.
  if (payload.empty() || payload.back() != '\n') {
    std::cout << "\n";
  }
  json_parser::JsonParser parser(payload);
  const std::string name = parser.GetValueByKey("Name");
  const std::string domain = parser.GetValueByKey("DomainName");
  // The manifest line appears only when the parser reports status 1 and both "Name" and
  // "DomainName" have values.
  if (parser.GetParserStatus() == 1 && !name.empty() && !domain.empty()) {
    std::cout << "  This is a manifest of the application " << name << "." << domain << ".\n";
  }
}

void PrintSignature(const std::string& container) {
  std::string signature;
  const size_t stop = base64_utils::base64_decode(container, signature, container.rfind('.') + 1);
  // Blanks and line ends after the signature are tolerated here, while ExplainRejection treats
  // them after "=" padding as a reason for rejection.
  const bool trailingWhiteSpaceOnly = stop != base64_utils::BASE64_SINGLE_SEXTET &&
                                      container.find_first_not_of(" \t\r\n", stop) == std::string::npos;
  if (stop == base64_utils::BASE64_SINGLE_SEXTET || !trailingWhiteSpaceOnly) {
    std::cout << "Signature: the signature part is not clean base64\n";
  } else if (signature.size() == 64) {
    std::cout << "Signature: 64 bytes (r then s of ECDSA P-256 with SHA-256)\n";
  } else {
    std::cout << "Signature: " << signature.size()
              << " bytes, not the 64 bytes of an ECDSA P-256 signature\n";
  }
}

}  // namespace

int RunInspect(int argc, const char* const* argv) {
  // One positional argument is allowed; a second one is a usage error.
  const CommandSyntax syntax{{}, {}, 1};
  Arguments args;
  std::string error;
  if (!ParseArguments(argc, argv, 2, syntax, args, error)) {
    return UsageError("inspect: " + error);
  }
  if (args.help) {
    PrintUsage();
    return EXIT_VALID;
  }
  if (args.positional.empty()) {
    return UsageError("inspect needs a container file (or - for standard input)");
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

  const std::string header = mose_parser::MoseParser::GetHeader(container);
  std::cout << "Container: " << InputName(path) << ", " << container.size() << " bytes, "
            << DescribeEncoding(container) << "\n";
  std::cout << "Header: " << header << "\n";
  PrintHeaderFields(header);
  PrintPayload(mose_parser::MoseParser::GetPayload(container));
  PrintSignature(container);
  // The 16 digest bytes print as 32 hex digits. container.back() has a character to read because
  // the malformation check already refused empty input.
  std::cout << "Manifest digest: " << Hex(crypto_utils::CalculateDigest(container, MANIFEST_DIGEST_LENGTH))
            << " (first 16 bytes of SHA-256 over the container text exactly as stored"
            << (container.back() == '\n' ? ", final line feed included" : "") << ")\n";
  std::cout << "The signature was not checked; use \"mosetool verify\" with the public key for that.\n";
  return EXIT_VALID;
}

}  // namespace mosetool
