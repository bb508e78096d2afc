/*
 * Base64 codec shared by the signed-container checks. A single 256-entry table built at static
 * initialisation drives decoding. It maps both alphabets to the same sextets, marks white space to
 * be skipped and marks "=" and every other byte as a stop. The decoder packs four sextets into
 * three bytes, then settles a partial group and its padding after the loop. The encoder always
 * writes the standard alphabet with padding, and the validator only checks the shape of the text.
 */
#include "Base64Codec.h"

namespace base64_utils {

namespace {

// The encoder reads this constant, not base64_chars, so that it also works during static initialisation.
constexpr char ENCODE_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The validator's set has 66 characters: both alphabets together, with no "=" and no white space.
constexpr char VALIDATOR_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-+/";

// Every entry starts as BASE64_STOP, and only the 64 standard characters, "-", "_", four
// white-space bytes and "=" are overwritten, so any byte not listed stops the decoder.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) {
    entry = BASE64_STOP;
  }
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<uint8_t>(i);
    table['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) {
    table['0' + i] = static_cast<uint8_t>(52 + i);
  }
  table['+'] = 62;
  // "-" and "+" both map to 62, and "_" and "/" both map to 63, so one table decodes either
  // alphabet and even a mix of them.
  table['-'] = 62;
  table['/'] = 63;
  table['_'] = 63;
  table['\t'] = BASE64_SKIP;
  table['\n'] = BASE64_SKIP;
  table['\r'] = BASE64_SKIP;
  table[' '] = BASE64_SKIP;
  table['='] = BASE64_PAD;
  return table;
}

// Checks only the first `length` bytes, which lets base64_validate leave stripped padding out; it
// scans the 66-character set once for each byte.
bool AllInValidatorSet(const std::string& text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    bool found = false;
    for (const char* c = VALIDATOR_CHARS; *c != '\0' && !found; ++c) {
      found = *c == text[i];
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::string base64_chars = ENCODE_CHARS;

const std::array<uint8_t, 256> BASE64_TO_BIN_URL_SAFE = MakeDecodeTable();

size_t base64_decode(const std::string& in, std::string& out, size_t pos) {
  // `out` is cleared before anything else, even when pos is already at or past the end.
  out.clear();
  if (pos >= in.size()) {
    return pos;
  }
  uint8_t sextets[4] = {0, 0, 0, 0};
  int pending = 0;
  size_t i = pos;
  for (; i < in.size(); ++i) {
    // The cast to unsigned char makes bytes above 127 index entries 128 to 255, which are all
    // BASE64_STOP, instead of a negative position.
    const uint8_t value = BASE64_TO_BIN_URL_SAFE[static_cast<unsigned char>(in[i])];
    if (value == BASE64_SKIP) {
      continue;
    }
    // Both BASE64_PAD and BASE64_STOP are at least 64, so "=" ends the loop too; `i` is left on
    // that byte for the padding logic below.
    if (value >= 64) {
      break;
    }
    sextets[pending++] = value;
    if (pending == 4) {
      // For "QUJD" (16, 20, 9, 3): (16<<2)|(20>>4)=65, ((20&15)<<4)|(9>>2)=66, ((9&3)<<6)|3=67,
      // which gives "ABC".
      out.push_back(static_cast<char>((sextets[0] << 2) | (sextets[1] >> 4)));
      out.push_back(static_cast<char>(((sextets[1] & 0x0F) << 4) | (sextets[2] >> 2)));
      out.push_back(static_cast<char>(((sextets[2] & 0x03) << 6) | sextets[3]));
      pending = 0;
    }
  }
  switch (pending) {
    // Three sextets yield two bytes, and the low two bits of the third are dropped. Only one "="
    // is consumed, so "QUI==" stops at 4.
    case 3:
      out.push_back(static_cast<char>((sextets[0] << 2) | (sextets[1] >> 4)));
      out.push_back(static_cast<char>(((sextets[1] & 0x0F) << 4) | (sextets[2] >> 2)));
      if (i < in.size() && in[i] == '=') {
        ++i;
      }
      return i;
    // Two sextets yield one byte, and the low four bits of the second are dropped: "QR==" still
    // gives "A". Up to two "=" are consumed; white space after a "=" is not skipped.
    case 2:
      out.push_back(static_cast<char>((sextets[0] << 2) | (sextets[1] >> 4)));
      for (int padding = 0; padding < 2 && i < in.size() && in[i] == '='; ++padding) {
        ++i;
      }
      return i;
    case 1:
      // `out` keeps only the complete groups decoded before the lone sextet.
      return BASE64_SINGLE_SEXTET;
    default:
      // With no partial group, a "=" is not consumed: "QUJD=" returns 4.
      return i;
  }
}

std::string base64_encode(const unsigned char* data, unsigned int length) {
  std::string out;
  if (data == nullptr || length == 0) {
    return out;
  }
  // Four characters for every started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  unsigned int i = 0;
  // The test is written as i + 2 < length so that length - 2 cannot wrap when the length is 1 or
  // 2.
  for (; i + 2 < length; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(ENCODE_CHARS[(group >> 18) & 0x3F]);
    out.push_back(ENCODE_CHARS[(group >> 12) & 0x3F]);
    out.push_back(ENCODE_CHARS[(group >> 6) & 0x3F]);
    out.push_back(ENCODE_CHARS[group & 0x3F]);
  }
  if (i < length) {
    const bool two = i + 1 < length;
    // For "f" (0x66) the group is 0x660000, giving sextets 25 and 32, that is "Zg", and then "==".
    const uint32_t group = (uint32_t{data[i]} << 16) | (two ? uint32_t{data[i + 1]} << 8 : 0);
    out.push_back(ENCODE_CHARS[(group >> 18) & 0x3F]);
    out.push_back(ENCODE_CHARS[(group >> 12) & 0x3F]);
    out.push_back(two ? ENCODE_CHARS[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

bool base64_validate(const std::string& text) {
  // A length of 1 mod 4 can never be valid base64. A length of 2 or 3 mod 4 must be unpadded, and
  // since "=" is not in the set, any "=" there fails.
  switch (text.size() % 4) {
    case 1:
      return false;
    case 2:
    case 3:
      return AllInValidatorSet(text, text.size());
    default: {
      size_t length = text.size();
      // At most two trailing "=" are removed. "====" is cut to "==", which then fails the set
      // check, while "ab==" is cut to "ab" and passes.
      if (length > 0 && text[length - 1] == '=') {
        --length;
        if (length > 0 && text[length - 1] == '=') {
          --length;
        }
      }
      return length == 0 || AllInValidatorSet(text, length);
    }
  }
}

}  // namespace base64_utils
