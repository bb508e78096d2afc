/*
 * Turns manifest text into lower-case hex digests and folds a collection's digests into one by
 * XOR-ing their bytes. Digests travel as hex text, so the fold parses each entry back to bytes
 * with HexStringToUintVector and renders the result with UintVectorToHexString.
 */
#include "ManifestDigest.h"

#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "PlenarConstants.h"

namespace plenar {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

namespace {

// Value of a lower-case hex digit, or -1.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  // Only lower-case letters count, so an upper-case digest fails to parse.
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::string CalculateManifestDigest(const std::string& content, std::size_t length) {
  return UintVectorToHexString(crypto_utils::CalculateDigest(content, length));
}

std::string CalculateCollectionDigest(std::vector<std::string> digests, std::size_t length) {
  // No entries at all gives the fixed empty-collection value, whereas entries that are all skipped
  // give length zero bytes rendered as hex.
  if (digests.empty()) {
    return EMPTY_COLLECTION_DIGEST;
  }
  std::vector<uint8_t> accumulator(length, 0);
  for (const std::string& digest : digests) {
    if (digest.empty()) {
      continue;
    }
    // The size check runs before parsing: with length 16 an entry must be 32 characters, and one
    // wrong-size entry discards the whole result.
    if (digest.size() != 2 * length) {
      DOZLogging::LogError(DOZLogEntry("Collection digest size ")
                           << static_cast<unsigned int>(digest.size()) << " mismatch.");
      return "";
    }
    if (digest == EMPTY_COLLECTION_DIGEST) {
      continue;
    }
    const std::vector<uint8_t> bytes = HexStringToUintVector(digest);
    if (bytes.size() != length) {
      // Not lower-case hex: combining it would silently drop its contribution.
      return "";
    }
    // XOR makes the result independent of entry order, and a digest listed twice cancels itself
    // out.
    for (std::size_t i = 0; i < length; ++i) {
      accumulator[i] ^= bytes[i];
    }
  }
  return UintVectorToHexString(accumulator);
}

std::string UintVectorToHexString(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    // High nibble first, then low nibble, so 0xab becomes "ab".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::vector<uint8_t> HexStringToUintVector(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text.size() < 2) {
    return bytes;
  }
  bytes.reserve(text.size() / 2);
  // Reads pairs only, so an odd trailing character is never looked at: "abZ" gives the single byte
  // 0xab.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    // One bad pair discards every byte already read.
    if (high < 0 || low < 0) {
      DOZLogging::LogError("Error: could not parse HEX digest");
      return {};
    }
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace plenar
