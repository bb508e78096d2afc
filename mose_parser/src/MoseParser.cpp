/*
 * Checks and splits signed containers made of three base64 parts joined by ".".
 * ValidateHeaderAndSignature works straight on the text and the key's bytes. Decode does the same
 * shape checks once and keeps the text beside the decoded header and signature, so Verify can
 * re-run the header rules and check the signature over the stored prefix, and DecodePayload can
 * decode the payload slice later. GetHeader and GetPayload split by searching for "." and require
 * each part to decode completely. Every failure writes one error line through a shared sub-logger.
 */
#include "MoseParser.h"

#include <algorithm>

#include "Base64Codec.h"
#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "JsonParser.h"
#include "PublicKey.h"

namespace mose_parser {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;
using json_parser::KeyValuePair;

const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("MoseParser");
  return logger;
}

void LogError(const std::string& message) { DOZLogging::LogError(Logger().SubLog(message)); }

// Decodes `part` completely; false when anything in it is not base64 (or one sextet is left over).
bool DecodeWhole(const std::string& part, std::string& decoded) {
  // base64_decode reports where decoding stopped, or BASE64_SINGLE_SEXTET, and only stopping at
  // the end counts. For "QQ==QQ==" it stops after the first padding at 4, not at 8, so the part is
  // refused.
  const size_t stop = base64_utils::base64_decode(part, decoded, 0);
  return stop != base64_utils::BASE64_SINGLE_SEXTET && stop == part.size();
}

}  // namespace

bool MoseParser::ValidateHeaderAndSignature(const std::vector<uint8_t>& publicKey,
                                            const std::string& container) {
  DOZLogging::LogDebug(Logger().SubLog("ValidateHeaderAndSignature()"));

  std::string header;
  // Decoding from 0 stops at the first byte that is not base64, and that byte must be a "." with
  // at least one character before it. ".xx" stops at 0, and text with no "." stops at its end, so
  // both are refused.
  const size_t headerEnd = base64_utils::base64_decode(container, header, 0);
  if (headerEnd == base64_utils::BASE64_SINGLE_SEXTET || headerEnd < 1 || headerEnd >= container.size() ||
      container[headerEnd] != '.') {
    LogError("Header base64 decoding failed");
    return false;
  }
  // The size is checked before ValidateHeader, so an oversized header never reaches the JSON
  // tokenizer; both lines are logged, in this order.
  if (header.size() > MAX_HEADER_SIZE) {
    LogError("MOSE header too long");
    LogError("Header validation failed");
    return false;
  }
  if (!ValidateHeader(header)) {
    LogError("Header validation failed");
    return false;
  }

  // Without a second "." the signature is taken from position 0, which can never decode to the end.
  const size_t secondDot = container.find('.', headerEnd + 1);
  const size_t signatureStart = secondDot == std::string::npos ? 0 : secondDot + 1;
  std::string signature;
  // The signature must decode to the very end of the text. White space after an unpadded signature
  // is skipped by the decoder, and a third "." stops it short.
  const size_t signatureEnd = base64_utils::base64_decode(container, signature, signatureStart);
  if (signatureEnd == base64_utils::BASE64_SINGLE_SEXTET || signatureEnd == 0 ||
      signatureEnd != container.size()) {
    LogError("Signature Base64 validation failed");
    return false;
  }

  // signatureStart - 1 is the index of the second dot and also the length of the signed prefix:
  // for "h.p.s" it is 3, which covers "h.p".
  const bool valid = crypto_utils::VerifySignature(
      publicKey, std::vector<uint8_t>(signature.begin(), signature.end()), container, signatureStart - 1);
  if (valid) {
    DOZLogging::LogDebug(Logger().SubLog("Validate succeeded"));
  }
  return valid;
}

// Takes the text by value so it can be moved into the result once every check has passed. A
// missing second "." gets its own message here, and a signature part from which decoding gets no
// further than its start is refused.
std::optional<MoseContainer> MoseParser::Decode(std::string container) {
  MoseContainer decoded;
  const size_t headerEnd = base64_utils::base64_decode(container, decoded.header, 0);
  if (headerEnd == base64_utils::BASE64_SINGLE_SEXTET || headerEnd < 1 || headerEnd >= container.size() ||
      container[headerEnd] != '.') {
    LogError("Header base64 decoding failed");
    return std::nullopt;
  }
  if (decoded.header.size() > MAX_HEADER_SIZE) {
    LogError("MOSE header too long");
    return std::nullopt;
  }
  const size_t secondDot = container.find('.', headerEnd + 1);
  if (secondDot == std::string::npos) {
    LogError("No mose payload found");
    return std::nullopt;
  }
  // For "hh.pp.ss", headerEnd 2 and secondDot 5 give payloadBegin 3 and payloadLength 2. The
  // payload's bytes are not looked at until DecodePayload.
  decoded.payloadBegin = headerEnd + 1;
  decoded.payloadLength = secondDot - headerEnd - 1;
  std::string signature;
  const size_t signatureEnd = base64_utils::base64_decode(container, signature, secondDot + 1);
  if (signatureEnd == base64_utils::BASE64_SINGLE_SEXTET || signatureEnd <= secondDot + 1 ||
      signatureEnd != container.size()) {
    LogError("Signature Base64 validation failed");
    return std::nullopt;
  }
  decoded.signature.assign(signature.begin(), signature.end());
  decoded.signedLength = secondDot;
  decoded.text = std::move(container);
  return decoded;
}

std::optional<std::string> MoseParser::DecodePayload(const MoseContainer& container) {
  std::string payload;
  if (!DecodeWhole(container.text.substr(container.payloadBegin, container.payloadLength), payload)) {
    LogError("Invalid mose payload");
    return std::nullopt;
  }
  return payload;
}

// The header size is not checked again here, because Decode already refused oversized headers. The
// signature is checked against a view of the first signedLength characters of the stored text.
bool MoseParser::Verify(const crypto_utils::PublicKey& publicKey, const MoseContainer& container) {
  if (!ValidateHeader(container.header)) {
    LogError("Header validation failed");
    return false;
  }
  return crypto_utils::VerifySignature(publicKey, container.signature,
                                       std::string_view(container.text).substr(0, container.signedLength));
}

// The checks run in this order and stop at the first failure, so one line names it. Text that is
// not JSON gives no pairs and fails as a missing "alg". Only the first pair of a name is read, and
// only the exact value "none" for "cty" is refused.
bool MoseParser::ValidateHeader(const std::string& headerJson) {
  const std::vector<KeyValuePair> pairs = PopulateHeader(headerJson);
  if (GetValueForKey(pairs, "alg").empty()) {
    LogError("\"alg\" key doesn't exist in MOSE header");
    return false;
  }
  if (GetValueForKey(pairs, "cty") == "none") {
    LogError("\"cty\" is none. Payload does not exist");
    return false;
  }
  if (IsDuplicateKeys(pairs)) {
    LogError("Duplicate keys in MOSE header");
    return false;
  }
  return true;
}

std::string MoseParser::GetHeader(const std::string& container) {
  const size_t firstDot = container.find('.');
  if (firstDot == std::string::npos) {
    LogError("No mose header found");
    return "";
  }
  std::string header;
  if (!DecodeWhole(container.substr(0, firstDot), header)) {
    LogError("Invalid mose header");
    return "";
  }
  if (header.size() > MAX_HEADER_SIZE) {
    LogError("MOSE header too long");
    return "";
  }
  return header;
}

std::string MoseParser::GetPayload(const std::string& container) {
  const size_t firstDot = container.find('.');
  const size_t secondDot =
      firstDot == std::string::npos ? std::string::npos : container.find('.', firstDot + 1);
  if (secondDot == std::string::npos) {
    LogError("No mose payload found");
    return "";
  }
  std::string payload;
  if (!DecodeWhole(container.substr(firstDot + 1, secondDot - firstDot - 1), payload)) {
    LogError("Invalid mose payload");
    return "";
  }
  return payload;
}

std::vector<KeyValuePair> MoseParser::PopulateHeader(const std::string& headerJson) {
  return json_parser::JsonParser(headerJson).GetValuesForAllKeys();
}

std::string MoseParser::GetValueForKey(const std::vector<KeyValuePair>& pairs, const std::string& key) {
  for (const KeyValuePair& pair : pairs) {
    if (pair.key == key) {
      return pair.value;
    }
  }
  return "";
}

// Taken by value so that sorting leaves the caller's list unchanged. After sorting, equal names
// are adjacent, so comparing each name with its predecessor finds any repeat: b, a, c, a sorts to
// a, a, b, c and matches at the second "a".
bool MoseParser::IsDuplicateKeys(std::vector<KeyValuePair> pairs) {
  std::sort(pairs.begin(), pairs.end(),
            [](const KeyValuePair& a, const KeyValuePair& b) { return a.key < b.key; });
  // Starting from the empty name makes an empty member name count as a repeat.
  const std::string empty;
  const std::string* previous = &empty;
  for (const KeyValuePair& pair : pairs) {
    if (pair.key == *previous) {
      return true;
    }
    previous = &pair.key;
  }
  return false;
}

}  // namespace mose_parser
