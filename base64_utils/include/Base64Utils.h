// Static front of the base64 codec (Base64Codec.h): decoding to text or bytes from either alphabet, and
// encoding in the standard or URL-safe alphabet. Re-entrant; nothing throws on bad input.
#ifndef BASE64_UTILS_BASE64_UTILS_H
#define BASE64_UTILS_BASE64_UTILS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base64_utils {

class Base64Utils {
 public:
  Base64Utils() = delete;

  // Same as base64_decode: returns where decoding stopped, or BASE64_SINGLE_SEXTET.
  static size_t Base64Decode(const std::string& in, std::string& out, size_t pos);
  // Decodes from position 0. Returns the decoded text when decoding got past position 0 without a
  // single sextet left over (it may have stopped early at an invalid byte), else "".
  static std::string Base64Decode(const std::string& in);
  static std::vector<uint8_t> Base64DecodeToBinaryVector(const std::string& in);
  // Turn "-" into "+" and "_" into "/" first, then as Base64Decode.
  static std::string Base64UrlDecode(const std::string& in);
  static std::vector<uint8_t> Base64UrlDecodeToBinaryVector(const std::string& in);

  // Standard alphabet with "=" padding; "" for empty input.
  static std::string Base64Encode(const std::string& in);
  static std::string Base64EncodeFromBinaryVector(const std::vector<uint8_t>& in);
  // As the standard encoding with "+" turned into "-" and "/" into "_"; the "=" padding stays.
  static std::string Base64UrlEncode(const std::string& in);
  static std::string Base64UrlEncodeFromBinaryVector(const std::vector<uint8_t>& in);

  // Shape check of base64_validate.
  static bool Base64Validate(const std::string& text);
};

}  // namespace base64_utils

#endif
