#include <gtest/gtest.h>
#include <vector>

#include "EcdsaSignatureFormat.h"

namespace {

using mose_signer::DerSignatureToRaw;
using mose_signer::RawSignatureToDer;

std::vector<uint8_t> RawOf(uint8_t rFirst, uint8_t sFirst, size_t rLeadingZeros = 0) {
  std::vector<uint8_t> raw(64);
  for (size_t i = 0; i < 64; ++i) {
    raw[i] = static_cast<uint8_t>(i + 1);
  }
  raw[0] = rFirst;
  raw[32] = sFirst;
  for (size_t i = 0; i < rLeadingZeros; ++i) {
    raw[i] = 0;
  }
  return raw;
}

TEST(EcdsaSignatureFormat, KnownEncoding) {
  std::vector<uint8_t> raw(64, 0);
  raw[31] = 0x01;  // r = 1
  raw[32] = 0x80;  // s has its high bit set
  const std::vector<uint8_t> der = RawSignatureToDer(raw);
  std::vector<uint8_t> expected = {0x30, 0x26, 0x02, 0x01, 0x01, 0x02, 0x21, 0x00, 0x80};
  expected.resize(expected.size() + 31, 0);
  EXPECT_EQ(der, expected);
  EXPECT_EQ(DerSignatureToRaw(der), raw);
}

TEST(EcdsaSignatureFormat, RoundTrips) {
  struct Case {
    const char* name;
    std::vector<uint8_t> raw;
    size_t derSize;
  };
  const Case cases[] = {
      {"both halves below the sign bit", RawOf(0x11, 0x22), 2 + 2 * 34},
      {"both halves with the sign bit", RawOf(0x91, 0xa2), 2 + 2 * 35},
      {"r with leading zero bytes", RawOf(0x33, 0x44, 3), 2 + 31 + 34},
      {"all zero", std::vector<uint8_t>(64, 0), 2 + 2 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> der = RawSignatureToDer(c.raw);
    EXPECT_EQ(der.size(), c.derSize);
    EXPECT_EQ(DerSignatureToRaw(der), c.raw);
  }
}

TEST(EcdsaSignatureFormat, RejectsMalformedInput) {
  const std::vector<uint8_t> good = RawSignatureToDer(RawOf(0x11, 0x22));
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> wrongTag = good;
  wrongTag[0] = 0x31;
  std::vector<uint8_t> shortLength = good;
  shortLength[1] = static_cast<uint8_t>(shortLength[1] - 1);
  std::vector<uint8_t> negative = {0x30, 0x06, 0x02, 0x01, 0x80, 0x02, 0x01, 0x01};
  std::vector<uint8_t> tooLong = {0x30, 0x26, 0x02, 0x21, 0x01};
  tooLong.resize(2 + 2 + 33, 0x05);
  tooLong.insert(tooLong.end(), {0x02, 0x01, 0x01});
  tooLong[1] = static_cast<uint8_t>(tooLong.size() - 2);
  const std::vector<uint8_t> threeIntegers = {0x30, 0x09, 0x02, 0x01, 0x01, 0x02,
                                              0x01, 0x01, 0x02, 0x01, 0x01};
  const std::vector<uint8_t> oneInteger = {0x30, 0x03, 0x02, 0x01, 0x01};
  const std::vector<uint8_t> emptyInteger = {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01};
  const std::vector<uint8_t> integerPastEnd = {0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x09};
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"raw signature", RawOf(0x11, 0x22)},
      {"trailing byte", trailing},
      {"wrong tag", wrongTag},
      {"length too short", shortLength},
      {"negative integer", negative},
      {"integer of 33 significant bytes", tooLong},
      {"three integers", threeIntegers},
      {"one integer", oneInteger},
      {"empty integer", emptyInteger},
      {"integer past the end", integerPastEnd},
  };
  for (const auto& [name, der] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DerSignatureToRaw(der).empty());
  }
  EXPECT_TRUE(RawSignatureToDer(std::vector<uint8_t>(63, 1)).empty());
  EXPECT_TRUE(RawSignatureToDer({}).empty());
}

}  // namespace
