// The base64 codec under the signed-container checks. The decoder takes either alphabet (standard "+" "/"
// or URL-safe "-" "_"), with or without "=" padding, and skips tab, line feed, carriage return and space.
// All routines are re-entrant and never throw on bad input.
#ifndef BASE64_UTILS_BASE64_CODEC_H
#define BASE64_UTILS_BASE64_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace base64_utils {

// The encoder's alphabet (standard, "+" and "/").
extern const std::string base64_chars;

// Decoder table indexed by the unsigned byte value: 0-63 for a sextet of either alphabet, BASE64_SKIP for
// white space, BASE64_PAD for "=", BASE64_STOP for every other byte.
constexpr uint8_t BASE64_SKIP = 0x80;
constexpr uint8_t BASE64_PAD = 0x81;
constexpr uint8_t BASE64_STOP = 0xFF;
extern const std::array<uint8_t, 256> BASE64_TO_BIN_URL_SAFE;

// The largest size value: what the decoder returns when a single sextet is left over.
constexpr size_t BASE64_SINGLE_SEXTET = static_cast<size_t>(-1);

// Decodes `in` from `pos` into `out` (cleared first) until the end or the first byte that is neither a
// sextet nor white space; correct "=" padding after a partial group is consumed. Returns the position where
// decoding stopped (so in.size() exactly when everything from `pos` on was valid), `pos` itself when
// pos >= in.size(), or BASE64_SINGLE_SEXTET when one sextet is left over (then `out` holds the complete
// groups only). Low-order bits of a final partial group are ignored.
size_t base64_decode(const std::string& in, std::string& out, size_t pos);

// Standard alphabet with "=" padding to a multiple of 4 characters; "" for empty input.
std::string base64_encode(const unsigned char* data, unsigned int length);

// Shape check, not a decode: length mod 4 is 1 → false; 2 or 3 → every character in the validator set
// (letters, digits, "_", "-", "+", "/"; no "="); 0 → up to two trailing "=" removed, then an empty rest or
// every character in the validator set.
bool base64_validate(const std::string& text);

}  // namespace base64_utils

#endif
