/*
 * Tests the manifest helpers: input character checks, IPv6 formatting, hex and digest conversion,
 * the XOR collection digest and timestamp comparison. Each table row first checks the return
 * value. It then calls the function again inside LogRecords to check the exact log records that
 * call emits, so a helper must log the same way on every call. Collection-digest expectations come
 * from an XOR computed in the test itself.
 */
#include <cctype>
#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "ManifestHelpers.h"
#include "PlenarConstants.h"

namespace {

using test_support::Error;
using test_support::LogRecords;
using test_support::Warn;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Records = std::vector<std::string>;

struct ValidateCase {
  std::string text;
  plenar::EValidateType type;
  bool valid;
};

// The sets, as the rows show: kStrict allows letters, digits, "_" and "-"; kDotted adds ".";
// kDottedColon adds "." and ":"; kCommaList adds ",". Empty text, spaces, quotes, "/", non-ASCII
// bytes, an embedded NUL and a type value outside the enum are all rejected.
TEST(ManifestHelpersInput, ValidateInputCharacterSets) {
  using plenar::kCommaList;
  using plenar::kDotted;
  using plenar::kDottedColon;
  using plenar::kStrict;
  const ValidateCase cases[] = {
      {"azAZ09_-", kStrict, true},
      {"a.b", kStrict, false},
      {"a:b", kStrict, false},
      {"a,b", kStrict, false},
      {"a.b", kDotted, true},
      {"a:b", kDotted, false},
      {"a,b", kDotted, false},
      {"fd00::1", kDottedColon, true},
      {"a.b:c", kDottedColon, true},
      {"a,b", kDottedColon, false},
      {"publish,all", kCommaList, true},
      {"a.b", kCommaList, false},
      {"a:b", kCommaList, false},
      {"", kStrict, false},
      {"", kDotted, false},
      {"", kDottedColon, false},
      {"", kCommaList, false},
      {"a b", kDotted, false},
      {"a'b", kDottedColon, false},
      {"a;b", kCommaList, false},
      {"a/b", kDotted, false},
      {"caf\xc3\xa9", kDotted, false},
      {std::string("a\0b", 3), kStrict, false},
      {"abc", static_cast<plenar::EValidateType>(7), false},
  };
  for (const ValidateCase& c : cases) {
    // The type is printed as its number, which is also how the log message names it.
    SCOPED_TRACE(c.text + " as type " + std::to_string(c.type));
    EXPECT_EQ(plenar::ValidateInput(c.text, c.type), c.valid);
    const Records log = LogRecords([&] { plenar::ValidateInput(c.text, c.type); });
    // A valid input logs nothing; an invalid one logs exactly one error.
    if (c.valid) {
      EXPECT_THAT(log, IsEmpty());
    } else {
      // The log back end ends a message at a NUL character.
      const std::string message =
          "ValidateInput:  Invalid input of type " + std::to_string(c.type) + ": " + c.text;
      // For "a\0b", passing c_str() makes the expected message end in ": a".
      EXPECT_THAT(log, ElementsAre(Error(message.c_str())));
    }
  }
}

// Only "'" and ";" are refused; empty text, spaces, "/" and "#" pass.
TEST(ManifestHelpersInput, CheckInvalidChars) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {{"", true},  {"my service/a#b", true}, {"a'b", false}, {"a;b", false}, {"';", false},
               {"'", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plenar::CheckInvalidChars(c.text), c.valid);
    const Records log = LogRecords([&] { plenar::CheckInvalidChars(c.text); });
    if (c.valid) {
      EXPECT_THAT(log, IsEmpty());
    } else {
      EXPECT_THAT(log, ElementsAre(Error("Input contains invalid characters (' and/or ;): " + c.text)));
    }
  }
}

// Valid addresses come back lower-cased with zeros compressed; in "2001:db8:0:0:1:0:0:1" the first
// of the two equal zero runs becomes "::". IPv4, a zone suffix, brackets, surrounding spaces, an
// embedded NUL and nine groups all give "". The function logs nothing.
TEST(ManifestHelpersInput, FormatIpv6) {
  const struct {
    std::string address;
    std::string formatted;
  } cases[] = {
      {"fd00:0:0::1", "fd00::1"},
      {"FD00::A", "fd00::a"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::ffff:192.168.0.1", "::ffff:192.168.0.1"},
      {"ff02::1:3", "ff02::1:3"},
      {"", ""},
      {"10.0.0.1", ""},
      {"fd00::zz", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"fd00::1%eth0", ""},
      {" fd00::1", ""},
      {"fd00::1 ", ""},
      {"[fd00::1]", ""},
      {std::string("fd00::1\0junk", 12), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(plenar::FormatIpv6(c.address), c.formatted);
  }
  EXPECT_THAT(LogRecords([] { plenar::FormatIpv6("not an address"); }), IsEmpty());
}

// The result for DIGEST_LENGTH equals the first 32 characters of the result for 32, and one added
// space changes it.
TEST(ManifestHelpersDigest, ManifestDigestIsTheStartOfSha256InLowerCaseHex) {
  EXPECT_EQ(plenar::CalculateManifestDigest("abc", plenar::DIGEST_LENGTH),
            "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(plenar::CalculateManifestDigest("", plenar::DIGEST_LENGTH), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(plenar::CalculateManifestDigest("abc", 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(plenar::CalculateManifestDigest("abc ", plenar::DIGEST_LENGTH),
            plenar::CalculateManifestDigest("abc", plenar::DIGEST_LENGTH));
}

struct CollectionCase {
  std::string name;
  std::vector<std::string> digests;
  std::string digest;
  Records log;
};

TEST(ManifestHelpersDigest, CalculateCollectionDigest) {
  // Three 16-byte digests of 32 hex characters each.
  const std::string a = plenar::CalculateManifestDigest("manifest a", 16);
  const std::string b = plenar::CalculateManifestDigest("manifest b", 16);
  const std::string c = plenar::CalculateManifestDigest("manifest c", 16);
  // XOR worked out independently of the function under test.
  auto xorOf = [](const std::vector<std::string>& digests) {
    std::vector<uint8_t> bytes(16, 0);
    for (const std::string& digest : digests) {
      for (size_t i = 0; i < 16; ++i) {
        bytes[i] ^= static_cast<uint8_t>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
      }
    }
    return plenar::UintVectorToHexString(bytes);
  };
  // Expected when a digest is XOR-ed with itself and when every entry is skipped.
  const std::string zeros(32, '0');
  std::string upper = a;
  // The upper-case copy has the right length, so it passes the size check and fails only at
  // parsing.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In the failing rows a valid digest comes before the bad one, which shows that a later bad
  // entry discards the whole result while exactly one record is logged.
  const CollectionCase cases[] = {
      {"no manifests", {}, plenar::EMPTY_COLLECTION_DIGEST, {}},
      {"one manifest", {a}, a, {}},
      {"two manifests", {a, b}, xorOf({a, b}), {}},
      {"two manifests reversed", {b, a}, xorOf({a, b}), {}},
      {"three manifests", {c, a, b}, xorOf({a, b, c}), {}},
      {"the same manifest twice", {a, a}, zeros, {}},
      {"empty entries are skipped", {"", a, ""}, a, {}},
      {"empty-collection entries are skipped", {plenar::EMPTY_COLLECTION_DIGEST, a}, a, {}},
      {"only empty and empty-collection entries", {"", plenar::EMPTY_COLLECTION_DIGEST}, zeros, {}},
      {"entry too short", {a, "abc"}, "", {Error("Collection digest size 3 mismatch.")}},
      {"entry too long", {a + "00"}, "", {Error("Collection digest size 34 mismatch.")}},
      {"upper-case entry", {a, upper}, "", {Error("Error: could not parse HEX digest")}},
      {"entry of the right length that is not hex",
       {std::string(32, 'g')},
       "",
       {Error("Error: could not parse HEX digest")}},
  };
  for (const CollectionCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(plenar::CalculateCollectionDigest(k.digests, 16), k.digest);
    EXPECT_THAT(LogRecords([&] { plenar::CalculateCollectionDigest(k.digests, 16); }),
                ElementsAreArray(k.log));
  }
  // Makes sure b actually changes the XOR, so the two-manifest rows could not pass with b ignored.
  EXPECT_NE(xorOf({a, b}), a);
}

// "a" gives nothing and logs nothing; "abc" and "abZ" drop the unread last character; "abcZ" fails
// on the pair "cZ" and logs.
TEST(ManifestHelpersDigest, HexConversions) {
  const struct {
    std::string text;
    std::vector<uint8_t> bytes;
    bool logsError;
  } cases[] = {
      {"", {}, false},        {"a", {}, false},       {"00ff0a7e", {0x00, 0xff, 0x0a, 0x7e}, false},
      {"abc", {0xab}, false}, {"abZ", {0xab}, false}, {"ABCD", {}, true},
      {"0g", {}, true},       {"abcZ", {}, true},     {"ab cd", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plenar::HexStringToUintVector(c.text), c.bytes);
    const Records log = LogRecords([&] { plenar::HexStringToUintVector(c.text); });
    EXPECT_EQ(log, c.logsError ? Records{Error("Error: could not parse HEX digest")} : Records{});
  }
  EXPECT_EQ(plenar::UintVectorToHexString({}), "");
  EXPECT_EQ(plenar::UintVectorToHexString({0x00, 0x01, 0xab, 0xff}), "0001abff");
  std::vector<uint8_t> every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<uint8_t>(i));
  // Round trip of all 256 byte values through both conversions.
  EXPECT_EQ(plenar::HexStringToUintVector(plenar::UintVectorToHexString(every)), every);
}

struct TimeStampCase {
  std::string first;
  std::string second;
  int result;
  Records log;
};

TEST(ManifestHelpersTimeStamp, TimeStampCompare) {
  // The rows show that a trailing "Z" or a fraction is ignored, and that July and January compare
  // by written clock. An empty first always yields kSecondIsNewer with a warning. Month 13, a
  // space instead of "T", or a missing time fails, and the log names the side that failed.
  const TimeStampCase cases[] = {
      {"2021-01-01T00:00:00", "2020-12-31T23:59:59", plenar::kFirstIsNewer, {}},
      {"2020-12-31T23:59:59", "2021-01-01T00:00:00", plenar::kSecondIsNewer, {}},
      {"2024-05-01T12:00:00", "2024-05-01T12:00:00", plenar::kTimeStampsEqual, {}},
      {"2024-05-01T12:00:01", "2024-05-01T12:00:00", plenar::kFirstIsNewer, {}},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00", plenar::kTimeStampsEqual, {}},
      {"2024-05-01T12:00:00.900", "2024-05-01T12:00:00", plenar::kTimeStampsEqual, {}},
      {"2024-07-01T12:00:00", "2024-01-01T12:00:00", plenar::kFirstIsNewer, {}},
      {"", "2024-05-01T12:00:00", plenar::kSecondIsNewer, {Warn("Timestamp1 is empty")}},
      {"", "", plenar::kSecondIsNewer, {Warn("Timestamp1 is empty")}},
      {"", "garbage", plenar::kSecondIsNewer, {Warn("Timestamp1 is empty")}},
      {"2024-05-01T12:00:00", "", plenar::kFirstIsNewer, {}},
      {"garbage",
       "2024-05-01T12:00:00",
       plenar::kTimeStampInvalid,
       {Error("Parsing timestamp1 \"garbage\" failed.")}},
      {"garbage", "", plenar::kTimeStampInvalid, {Error("Parsing timestamp1 \"garbage\" failed.")}},
      {"2024-05-01 12:00:00",
       "2024-05-01T12:00:00",
       plenar::kTimeStampInvalid,
       {Error("Parsing timestamp1 \"2024-05-01 12:00:00\" failed.")}},
      {"2024-13-01T12:00:00",
       "2024-05-01T12:00:00",
       plenar::kTimeStampInvalid,
       {Error("Parsing timestamp1 \"2024-13-01T12:00:00\" failed.")}},
      {"2024-05-01T12:00:00",
       "2024-05-01",
       plenar::kTimeStampInvalid,
       {Error("Parsing timestamp2 \"2024-05-01\" failed.")}},
  };
  for (const TimeStampCase& c : cases) {
    SCOPED_TRACE("'" + c.first + "' against '" + c.second + "'");
    EXPECT_EQ(plenar::TimeStampCompare(c.first, c.second), c.result);
    EXPECT_THAT(LogRecords([&] { plenar::TimeStampCompare(c.first, c.second); }), ElementsAreArray(c.log));
  }
}

}  // namespace
