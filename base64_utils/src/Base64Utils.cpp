/*
 * Static wrappers that adapt the codec to std::string and byte vectors. URL-safe decoding first
 * rewrites "-" and "_" to the standard characters, and URL-safe encoding rewrites the standard
 * output the other way round, keeping its "=" padding. Whole-text decoding discards the result
 * only when the codec reports a lone sextet or a stop at position 0.
 */
#include "Base64Utils.h"

#include <algorithm>
#include <limits>

#include "Base64Codec.h"

namespace base64_utils {

namespace {

// Takes its argument by value, so the caller's text is untouched and the copy is rewritten in
// place.
std::string UrlToStandard(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  return text;
}

std::string StandardToUrl(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string Encode(const uint8_t* data, size_t length) {
  // The codec takes an unsigned int length; nothing here comes near 4 GiB, but never wrap silently.
  if (length > std::numeric_limits<unsigned int>::max()) {
    return "";
  }
  return base64_encode(data, static_cast<unsigned int>(length));
}

// Copies byte for byte, so an empty decode gives an empty vector.
std::vector<uint8_t> ToBytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

size_t Base64Utils::Base64Decode(const std::string& in, std::string& out, size_t pos) {
  return base64_decode(in, out, pos);
}

// A stop at an invalid byte still returns what came before it: "Zm9v!YmFy" stops at 4 and gives
// "foo". Empty input returns 0 from the codec and therefore "".
std::string Base64Utils::Base64Decode(const std::string& in) {
  std::string out;
  const size_t stop = base64_decode(in, out, 0);
  // A stop of 0 means the first byte was already invalid, as in "!Zm9v".
  if (stop == BASE64_SINGLE_SEXTET || stop == 0) {
    return "";
  }
  return out;
}

std::vector<uint8_t> Base64Utils::Base64DecodeToBinaryVector(const std::string& in) {
  return ToBytes(Base64Decode(in));
}

std::string Base64Utils::Base64UrlDecode(const std::string& in) { return Base64Decode(UrlToStandard(in)); }

std::vector<uint8_t> Base64Utils::Base64UrlDecodeToBinaryVector(const std::string& in) {
  return ToBytes(Base64UrlDecode(in));
}

std::string Base64Utils::Base64Encode(const std::string& in) {
  return Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

std::string Base64Utils::Base64EncodeFromBinaryVector(const std::vector<uint8_t>& in) {
  return Encode(in.data(), in.size());
}

// Only "+" and "/" are swapped, so "\xfb\xff" encodes to "-_8=" with its padding.
std::string Base64Utils::Base64UrlEncode(const std::string& in) { return StandardToUrl(Base64Encode(in)); }

std::string Base64Utils::Base64UrlEncodeFromBinaryVector(const std::vector<uint8_t>& in) {
  return StandardToUrl(Base64EncodeFromBinaryVector(in));
}

// Only the shape is checked; a text that passes can still decode to a lone sextet, and one that
// fails may still decode partway.
bool Base64Utils::Base64Validate(const std::string& text) { return base64_validate(text); }

}  // namespace base64_utils
