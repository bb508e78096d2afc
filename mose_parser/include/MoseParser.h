// Checks and opens signed containers: base64 header "." base64 payload "." base64 signature, where the
// signature is a 64-byte ECDSA P-256 / SHA-256 signature (r then s) over the container text before the
// second ".". Either base64 alphabet, padded or not; tab, line feed, carriage return and space are skipped.
//
// Callers check a container with ValidateHeaderAndSignature first and only then read its header or payload.
// Every failure is a false or empty result plus one error line ("MoseParser: ..."); nothing throws.
// All operations are re-entrant.
#ifndef MOSE_PARSER_MOSE_PARSER_H
#define MOSE_PARSER_MOSE_PARSER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KeyValuePair.h"
#include "MoseContainer.h"

namespace crypto_utils {
class PublicKey;
}

namespace mose_parser {

class MoseParser {
 public:
  MoseParser() = delete;

  // Full acceptance check: the header decodes cleanly up to the first ".", passes ValidateHeader, the
  // signature part decodes cleanly to the end of the container (nothing but white space after it, no third
  // ".") and verifies under `publicKey` (DER SubjectPublicKeyInfo). The payload is not decoded.
  // Largest decoded header accepted. Headers are read before the signature is checked, and the JSON
  // tokenizer's cost grows with the square of the number of sibling containers, so an unbounded header
  // from an untrusted peer could stall the daemon. Real headers are a few dozen bytes.
  static constexpr size_t MAX_HEADER_SIZE = 4096;

  static bool ValidateHeaderAndSignature(const std::vector<uint8_t>& publicKey, const std::string& container);

  // Splits `container` once, with the shape rules of ValidateHeaderAndSignature: the header decodes up to
  // the first "." and is at most MAX_HEADER_SIZE bytes, a second "." follows, the signature part decodes
  // to the end of the text. The payload is not decoded, nothing is parsed. Nothing (and one error line)
  // otherwise.
  static std::optional<MoseContainer> Decode(std::string container);
  // The decoded payload of a split container; nothing (and an error line) when it does not decode cleanly.
  static std::optional<std::string> DecodePayload(const MoseContainer& container);
  // The checks of ValidateHeaderAndSignature on a decoded container: header rules, then the signature
  // under `publicKey`.
  static bool Verify(const crypto_utils::PublicKey& publicKey, const MoseContainer& container);

  // Header rules: a non-empty "alg", a "cty" other than exactly "none", and no member name twice at any
  // depth (an empty name counts as repeated).
  static bool ValidateHeader(const std::string& headerJson);

  // Decoded header (text before the first "."), or "" when there is no "." or it does not decode cleanly.
  static std::string GetHeader(const std::string& container);
  // Decoded payload (text between the first and second "."), or "" when either is missing or it does not
  // decode cleanly.
  static std::string GetPayload(const std::string& container);

  // Every member of the header, any depth, in document order.
  static std::vector<json_parser::KeyValuePair> PopulateHeader(const std::string& headerJson);
  // Value of the first pair named `key`, else "".
  static std::string GetValueForKey(const std::vector<json_parser::KeyValuePair>& pairs,
                                    const std::string& key);
  // Whether a name occurs twice; the empty name counts as a repeat. Works on its own copy.
  static bool IsDuplicateKeys(std::vector<json_parser::KeyValuePair> pairs);
};

}  // namespace mose_parser

#endif
