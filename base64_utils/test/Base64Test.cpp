/*
 * Table-driven tests of the base64 codec and its static front. Each decoder case fixes both the
 * returned stop position and the output, and each is run through the free function and through the
 * class wrapper. Further tests cover whole-text decoding in both alphabets, known encoder vectors,
 * a round trip over lengths 0 to 300, the contents of the decode table and the validator's shape
 * rules.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "Base64Codec.h"
#include "Base64Utils.h"

namespace {

using base64_utils::Base64Utils;

// The decoder's lone-sextet result: the largest size_t value, never a real position.
constexpr size_t kSingleSextet = base64_utils::BASE64_SINGLE_SEXTET;

struct DecodeCase {
  const char* name;
  std::string in;
  // Position where decoding starts, and the position the decoder must return.
  size_t pos;
  size_t stop;
  // What `out` must hold afterwards, including the complete groups kept before a lone sextet.
  std::string out;
};

TEST(Base64Decoder, StopPositionsAndOutput) {
  const DecodeCase cases[] = {
      {"empty input", "", 0, 0, ""},
      {"one full group", "QUJD", 0, 4, "ABC"},
      {"two bytes padded", "QUI=", 0, 4, "AB"},
      {"two bytes unpadded", "QUI", 0, 3, "AB"},
      {"one byte padded", "QQ==", 0, 4, "A"},
      {"one byte with one pad", "QQ=", 0, 3, "A"},
      {"one byte unpadded", "QQ", 0, 2, "A"},
      {"third pad is not consumed", "QQ===", 0, 4, "A"},
      {"second pad after three sextets is not consumed", "QUI==", 0, 4, "AB"},
      {"pad after a full group is not consumed", "QUJD=", 0, 4, "ABC"},
      {"single leftover sextet", "QUJDR", 0, kSingleSextet, "ABC"},
      {"single sextet alone", "Q", 0, kSingleSextet, ""},
      {"low-order bits of a partial group ignored", "QR==", 0, 4, "A"},
      {"white space skipped anywhere", " Q U\tJ\nD\r\n", 0, 10, "ABC"},
      {"white space before padding", "QQ \n==", 0, 6, "A"},
      {"stops at the dot", "QUJD.QUJE", 0, 4, "ABC"},
      {"decodes from a position", "QUJD.QUJE", 5, 9, "ABD"},
      {"dot at the start position", "QUJD.QUJE", 4, 4, ""},
      {"position at the end", "QUJD", 4, 4, ""},
      {"position beyond the end", "QUJD", 10, 10, ""},
      {"URL-safe alphabet", "-_-_", 0, 4, "\xfb\xff\xbf"},
      {"standard alphabet", "+/+/", 0, 4, "\xfb\xff\xbf"},
      {"alphabets mixed", "+_-/", 0, 4, "\xfb\xff\xbf"},
      {"stray byte in the URL-safe alphabet", "-_!-_", 0, 2, "\xfb"},
      {"stray byte in the standard alphabet", "+/8*+/8=", 0, 3, "\xfb\xff"},
      {"stray byte after a full group", "QUJD#QUJD", 0, 4, "ABC"},
      {"byte above 127 stops", "QUJ\xc3\xa4", 0, 3, "AB"},
      {"NUL stops", std::string("QU\0JD", 5), 0, 2, "A"},
      {"stray byte first", "*QUJD", 0, 0, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty, to prove that the decoder clears `out` even when it decodes nothing.
    std::string out = "left over";
    EXPECT_EQ(base64_utils::base64_decode(c.in, out, c.pos), c.stop);
    EXPECT_EQ(out, c.out);
    std::string viaClass;
    // The wrapper is called with a fresh string and must give the same stop and output.
    EXPECT_EQ(Base64Utils::Base64Decode(c.in, viaClass, c.pos), c.stop);
    EXPECT_EQ(viaClass, c.out);
  }
}

struct TextDecodeCase {
  const char* name;
  std::string in;
  std::string out;
};

// Each input must give the same text from Base64Decode and from Base64UrlDecode, because the
// decoder already accepts both alphabets. "-_8" is the sextets 62, 63 and 60, three of them, so it
// decodes to two bytes.
TEST(Base64Decoder, WholeTextDecoding) {
  const TextDecodeCase cases[] = {
      {"clean text", "Zm9vYmFy", "foobar"},
      {"URL-safe input", "-_8", "\xfb\xff"},
      {"stopped early still yields the bytes before", "Zm9v!YmFy", "foo"},
      {"nothing decoded", "!Zm9v", ""},
      {"single leftover sextet", "Zm9vY", ""},
      {"empty", "", ""},
  };
  for (const TextDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Utils::Base64Decode(c.in), c.out);
    EXPECT_EQ(Base64Utils::Base64UrlDecode(c.in), c.out);
    EXPECT_EQ(Base64Utils::Base64DecodeToBinaryVector(c.in),
              std::vector<uint8_t>(c.out.begin(), c.out.end()));
    EXPECT_EQ(Base64Utils::Base64UrlDecodeToBinaryVector(c.in),
              std::vector<uint8_t>(c.out.begin(), c.out.end()));
  }
}

TEST(Base64Encoder, KnownVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64Utils::Base64Encode(plain), encoded);
    // None of these encodings contains "+" or "/", so the URL-safe form is identical.
    EXPECT_EQ(Base64Utils::Base64UrlEncode(plain), encoded);
    EXPECT_EQ(Base64Utils::Base64EncodeFromBinaryVector(std::vector<uint8_t>(plain.begin(), plain.end())),
              encoded);
  }
  const std::vector<uint8_t> high = {0xfb, 0xff, 0xfe};
  // 0xfbfffe splits into the sextets 62, 63, 63 and 62: "+//+" in the standard alphabet, "-__-" in
  // the URL-safe one.
  EXPECT_EQ(Base64Utils::Base64EncodeFromBinaryVector(high), "+//+");
  EXPECT_EQ(Base64Utils::Base64UrlEncodeFromBinaryVector(high), "-__-");
  EXPECT_EQ(Base64Utils::Base64UrlEncode("\xfb\xff"), "-_8=");
  EXPECT_EQ(Base64Utils::Base64EncodeFromBinaryVector({}), "");
  // A null pointer with length 0 must return "" without reading anything.
  EXPECT_EQ(base64_utils::base64_encode(nullptr, 0), "");
}

// Each length from 0 to 300 is encoded and decoded, so every tail case (0, 1 or 2 leftover bytes)
// comes up many times. Because 7 is odd, (7k+0xa5) mod 256 takes all 256 values over any 256
// consecutive k, so every byte value appears.
TEST(Base64Codec, RoundTripOfEveryByteInBothAlphabets) {
  std::vector<uint8_t> bytes;
  for (int length = 0; length <= 300; ++length) {
    SCOPED_TRACE(length);
    const std::string standard = Base64Utils::Base64EncodeFromBinaryVector(bytes);
    const std::string url = Base64Utils::Base64UrlEncodeFromBinaryVector(bytes);
    EXPECT_EQ(standard.size() % 4, 0u);
    EXPECT_EQ(url.find_first_of("+/"), std::string::npos);
    std::string unpadded = url;
    // For the empty encoding, find_last_not_of returns npos, and npos + 1 wraps to 0, so erase(0)
    // leaves the string empty.
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    for (const std::string& encoded : {standard, url, unpadded}) {
      std::string out;
      // The stop must equal the full size, meaning every character, padding included, was
      // consumed. The unpadded form passes the validator because its length is 2 or 3 mod 4.
      ASSERT_EQ(base64_utils::base64_decode(encoded, out, 0), encoded.size()) << encoded;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), bytes);
      EXPECT_TRUE(Base64Utils::Base64Validate(encoded)) << encoded;
    }
    bytes.push_back(static_cast<uint8_t>((length * 7 + 0xa5) & 0xff));
  }
}

TEST(Base64Codec, TablesCoverBothAlphabets) {
  EXPECT_EQ(base64_utils::base64_chars.size(), 64u);
  for (size_t i = 0; i < base64_utils::base64_chars.size(); ++i) {
    // Every encoder character must decode to its own index.
    EXPECT_EQ(base64_utils::BASE64_TO_BIN_URL_SAFE[static_cast<uint8_t>(base64_utils::base64_chars[i])], i);
  }
  EXPECT_EQ(base64_utils::BASE64_TO_BIN_URL_SAFE['-'], 62);
  EXPECT_EQ(base64_utils::BASE64_TO_BIN_URL_SAFE['_'], 63);
  EXPECT_EQ(base64_utils::BASE64_TO_BIN_URL_SAFE['='], base64_utils::BASE64_PAD);
  for (char c : {' ', '\t', '\n', '\r'}) {
    EXPECT_EQ(base64_utils::BASE64_TO_BIN_URL_SAFE[static_cast<uint8_t>(c)], base64_utils::BASE64_SKIP);
  }
  int stops = 0;
  for (uint8_t entry : base64_utils::BASE64_TO_BIN_URL_SAFE) {
    stops += entry == base64_utils::BASE64_STOP ? 1 : 0;
  }
  // Of the 256 entries, 66 are sextets (64 standard plus "-" and "_"), 4 are white space and 1 is
  // the pad, so 185 must be stops.
  EXPECT_EQ(stops, 256 - 66 - 4 - 1);
}

struct ValidateCase {
  const char* text;
  bool valid;
};

TEST(Base64Validate, ShapeCheck) {
  // "ab=" fails because "=" is only allowed at a length of 0 mod 4; "abcd\xc3\xa4" has a valid
  // length of 2 mod 4 but bytes outside the set.
  const ValidateCase cases[] = {
      {"", true},      {"ab", true},     {"abc", true},      {"abcd", true},   {"ab==", true},
      {"abc=", true},  {"a-_+/b", true}, {"AZaz09-_", true}, {"abcde", false}, {"=====", false},
      {"ab=", false},  {"a===", false},  {"====", false},    {"==", false},    {"ab c", false},
      {"ab\n", false}, {"a.bc", false},  {"ab=c", false},    {"a", false},     {"abcd\xc3\xa4", false},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Utils::Base64Validate(c.text), c.valid);
    EXPECT_EQ(base64_utils::base64_validate(c.text), c.valid);
  }
}

}  // namespace
