// Digests of manifests and manifest collections, and their lower-case hexadecimal text. A manifest digest
// is the start of SHA-256 over the whole signed container text; a collection digest is the byte-wise XOR of
// its manifest digests, so it does not depend on the order of the manifests. Re-entrant; nothing throws.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_DIGEST_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plenar {

// Bytes of SHA-256 kept for manifest and collection digests (32 hexadecimal characters).
constexpr std::size_t DIGEST_LENGTH = 16;

// Lower-case hex of the first `length` bytes of SHA-256(`content`); "" when the digest cannot be computed.
std::string CalculateManifestDigest(const std::string& content, std::size_t length);

// EMPTY_COLLECTION_DIGEST for an empty list. Otherwise the hex of the XOR of every entry, starting from
// `length` zero bytes; empty entries and EMPTY_COLLECTION_DIGEST entries are skipped, so a list of only such
// entries gives 2 * `length` "0" characters. An entry whose length is not 2 * `length` logs
// "Collection digest size <n> mismatch." and gives ""; an entry of the right length that is not lower-case
// hex gives "" as well (HexStringToUintVector logs why).
std::string CalculateCollectionDigest(std::vector<std::string> digests, std::size_t length);

// Two lower-case hex digits per byte, no separators; "" for an empty vector.
std::string UintVectorToHexString(const std::vector<uint8_t>& bytes);

// Inverse of UintVectorToHexString: text.size() / 2 bytes (a trailing odd character is ignored), empty for
// a text shorter than 2 characters. Any pair with a character other than "0"-"9" and "a"-"f" logs
// "Error: could not parse HEX digest" and gives an empty vector.
std::vector<uint8_t> HexStringToUintVector(const std::string& text);

}  // namespace plenar

#endif
