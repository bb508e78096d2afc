/*
 * Drives MoseParser with containers signed by MoseSigner under the development key. For each case,
 * the verdict of the full check is compared with Decode followed by Verify under a parsed
 * PublicKey, so the two paths must agree. Log lines are captured by running the call again in a
 * child process with debug logging, and are matched as substrings in no fixed order. Further tests
 * cover truncation, single changed characters, header size, the header rules, the GetHeader and
 * GetPayload splits, and duplicate detection.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DOZLogging.h"
#include "EcdsaSignatureFormat.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "PublicKey.h"

namespace {

using json_parser::KeyValuePair;
using mose_parser::MoseParser;
using mose_signer::Alphabet;

const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
const std::string kPayload = R"({"Name":"navi","DomainName":"app.vehicle.example","IPv6":"fd00::10"})";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Encodes one part in the URL-safe alphabet, the same alphabet Valid() uses by default.
std::string Part(const std::string& text) { return mose_signer::EncodePart(text, Alphabet::kUrlSafe); }

// Runs `body` in a fresh process with logging at debug level and returns what it logged.
std::string LogOf(const std::function<void()>& body) {
  // BRIMOR_LOG_LEVEL is removed in the child before logging is set up at debug level, and only the
  // child's stderr is returned.
  return test_support::RunInChild([&] {
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("MOSE", doz_logging::kDebug);
           body();
         })
      .stderr_text;
}

class MoseParserTest : public ::testing::Test {
 protected:
  // The ASSERT ends the test before its body if the signing key cannot be loaded. key_ holds the
  // DER public key as the bytes that ValidateHeaderAndSignature takes.
  void SetUp() override {
    std::string error;
    signer_ = mose_signer::MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem", &error);
    ASSERT_TRUE(signer_) << error;
    key_ = ReadBytes(kKeyDir + "manifest.pub.der");
  }

  // `signedText` followed by "." and the encoded signature over it.
  std::string SignText(const std::string& signedText, Alphabet alphabet = Alphabet::kUrlSafe) const {
    // SignRaw signs exactly the given text and returns the raw signature bytes, so any text can
    // become a container with a matching signature.
    const std::vector<uint8_t> signature = signer_->SignRaw(signedText);
    return signedText + "." +
           mose_signer::EncodePart(std::string(signature.begin(), signature.end()), alphabet);
  }
  // Lets a test sign headers that the signer would not write itself, such as text that is not JSON
  // or a header with repeated names.
  std::string SignHeader(const std::string& headerJson, const std::string& payload = kPayload) const {
    return SignText(Part(headerJson) + "." + Part(payload));
  }
  // The signer writes the header from these fields, and the payload is always kPayload.
  std::string Valid(Alphabet alphabet = Alphabet::kUrlSafe) const {
    mose_signer::MoseHeaderFields fields;
    fields.kid = "plenar.dev.k1";
    fields.ts = "2024-05-01T12:00:00";
    return signer_->Sign(kPayload, fields, alphabet);
  }

  std::unique_ptr<mose_signer::MoseSigner> signer_;
  std::vector<uint8_t> key_;
};

struct ValidationCase {
  std::string name;
  std::string container;
  bool valid;
  std::vector<std::string> log;  // lines expected in the log
};

constexpr char kHeaderDecoding[] = "error MoseParser: Header base64 decoding failed\n";
constexpr char kHeaderValidation[] = "error MoseParser: Header validation failed\n";
constexpr char kSignatureBase64[] = "error MoseParser: Signature Base64 validation failed\n";
// This line comes from the signature check rather than from MoseParser, hence its other prefix. It
// marks texts whose shape passed but whose signature did not.
constexpr char kSignatureFailed[] = "error MOSE Validation Error: Signature verification FAILED!\n";
constexpr char kSucceeded[] = "debug MoseParser: Validate succeeded\n";

TEST_F(MoseParserTest, ValidateHeaderAndSignature) {
  const std::string valid = Valid();
  const std::string standard = Valid(Alphabet::kStandard);
  const std::string signedText = valid.substr(0, valid.rfind('.'));
  const std::string signature = valid.substr(valid.rfind('.') + 1);
  const std::vector<uint8_t> raw = signer_->SignRaw(signedText);
  const std::string header = Part(R"({"alg":"ES256"})");
  std::string payloadChanged = valid;
  // The re-encoded payload with one added space is longer than the original part, and it replaces
  // that whole part, so the signature no longer covers the text.
  payloadChanged.replace(valid.find('.') + 1, Part(kPayload).size(), Part(kPayload + " "));

  // The 64-byte signature encodes to 86 unpadded characters, so appending "AAA" makes 89, one
  // sextet past a multiple of 4. The 15-byte {"alg":"ES256"} encodes to 20 characters, so one
  // added "A" makes 21, again one sextet over. White space is skipped after an unpadded signature
  // but not after padding. A 63-byte signature and a DER signature both decode cleanly but fail
  // verification.
  const ValidationCase cases[] = {
      {"URL-safe without padding",
       valid,
       true,
       {"debug MoseParser: ValidateHeaderAndSignature()\n", kSucceeded}},
      {"standard alphabet with padding", standard, true, {kSucceeded}},
      {"line feed after an unpadded signature", valid + "\n", true, {kSucceeded}},
      {"white space inside the signature part",
       signedText + "." + signature.substr(0, 10) + "\r\n \t" + signature.substr(10),
       true,
       {kSucceeded}},
      {"line feed after a padded signature", standard + "\n", false, {kSignatureBase64}},
      {"third dot", valid + ".", false, {kSignatureBase64}},
      {"third part", valid + ".QUJD", false, {kSignatureBase64}},
      {"no signature part", signedText, false, {kSignatureBase64}},
      {"empty signature part", signedText + ".", false, {kSignatureFailed}},
      {"stray byte in the signature",
       signedText + "." + signature.substr(0, 20) + "!" + signature.substr(20),
       false,
       {kSignatureBase64}},
      {"single leftover sextet in the signature", valid + "AAA", false, {kSignatureBase64}},
      {"63-byte signature",
       signedText + "." + Part(std::string(raw.begin(), raw.end() - 1)),
       false,
       {kSignatureFailed}},
      {"DER signature",
       signedText + "." + Part([&] {
         // Invoked at once, so the DER form of the same signature is encoded inline as one part.
         const std::vector<uint8_t> der = mose_signer::RawSignatureToDer(raw);
         return std::string(der.begin(), der.end());
       }()),
       false,
       {kSignatureFailed}},
      {"payload changed after signing", payloadChanged, false, {kSignatureFailed}},
      {"empty container", "", false, {kHeaderDecoding}},
      {"no dot", header, false, {kHeaderDecoding}},
      {"empty header part", "." + Part(kPayload) + "." + signature, false, {kHeaderDecoding}},
      {"stray byte in the header", "*" + valid, false, {kHeaderDecoding}},
      {"single leftover sextet in the header",
       header + "A." + Part(kPayload) + "." + signature,
       false,
       {kHeaderDecoding}},
      {"header is not JSON",
       SignHeader("not json"),
       false,
       {"error MoseParser: \"alg\" key doesn't exist in MOSE header\n", kHeaderValidation}},
      {"header with duplicate keys",
       SignHeader(R"({"alg":"ES256","b":1,"o":{"b":2}})"),
       false,
       {"error MoseParser: Duplicate keys in MOSE header\n", kHeaderValidation}},
  };
  // Parsed once from the same DER bytes and shared by every case on the Decode and Verify path.
  const std::shared_ptr<const crypto_utils::PublicKey> publicKey = crypto_utils::PublicKey::FromDer(key_);
  ASSERT_NE(publicKey, nullptr);
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoseParser::ValidateHeaderAndSignature(key_, c.container), c.valid);
    // Split once, then checked under a parsed key: the same verdict.
    const std::optional<mose_parser::MoseContainer> split = MoseParser::Decode(c.container);
    EXPECT_EQ(split.has_value() && MoseParser::Verify(*publicKey, *split), c.valid);
    // A second run inside a child captures the log; the verdict was already checked in this
    // process.
    const std::string log = LogOf([&] { MoseParser::ValidateHeaderAndSignature(key_, c.container); });
    for (const std::string& line : c.log) {
      EXPECT_NE(log.find(line), std::string::npos) << "missing " << line << "in\n" << log;
    }
    // No failing case may log the success line, even if it logged other lines first.
    if (!c.valid) {
      EXPECT_EQ(log.find(kSucceeded), std::string::npos) << log;
    }
  }
}

// Another real key, an empty key and a three-byte key are each tried. The malformed key is
// reported through a logged exception message.
TEST_F(MoseParserTest, OtherKeyAndMalformedKeyFail) {
  const std::string container = Valid();
  EXPECT_FALSE(MoseParser::ValidateHeaderAndSignature(ReadBytes(kKeyDir + "webapp.pub.der"), container));
  EXPECT_FALSE(MoseParser::ValidateHeaderAndSignature({}, container));
  const std::string log = LogOf([&] { MoseParser::ValidateHeaderAndSignature({1, 2, 3}, container); });
  EXPECT_NE(log.find("error MOSE Validation Error: Exception when verifying the Signature\n"),
            std::string::npos)
      << log;
}

// The payload part "!not base64!" is signed as it is. The full check and Decode with Verify both
// accept it, because neither decodes the payload, while GetPayload and DecodePayload refuse it. A
// well-formed container in the standard alphabet then decodes back to kPayload.
TEST_F(MoseParserTest, PayloadIsNotDecodedByTheCheck) {
  const std::string container = SignText(Part(R"({"alg":"ES256"})") + ".!not base64!");
  EXPECT_TRUE(MoseParser::ValidateHeaderAndSignature(key_, container));
  EXPECT_EQ(MoseParser::GetPayload(container), "");
  const std::optional<mose_parser::MoseContainer> split = MoseParser::Decode(container);
  ASSERT_TRUE(split.has_value());
  EXPECT_TRUE(MoseParser::Verify(*crypto_utils::PublicKey::FromDer(key_), *split));
  EXPECT_FALSE(MoseParser::DecodePayload(*split).has_value());
  const std::optional<mose_parser::MoseContainer> valid = MoseParser::Decode(Valid(Alphabet::kStandard));
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(MoseParser::DecodePayload(*valid), kPayload);
}

// Every proper prefix must fail, from the empty text up to one character short. Prefixes that end
// in the header or payload have no signature part, and those that cut into the signature leave it
// short or with one sextet over.
TEST_F(MoseParserTest, EveryTruncationIsRejected) {
  const std::string container = Valid();
  for (size_t length = 0; length < container.size(); ++length) {
    EXPECT_FALSE(MoseParser::ValidateHeaderAndSignature(key_, container.substr(0, length))) << length;
  }
}

TEST_F(MoseParserTest, ChangedHeaderOrPayloadCharacterIsRejected) {
  const std::string container = Valid();
  const size_t signatureStart = container.rfind('.') + 1;
  // pos stops before the second dot, so each header and payload character and the first dot are
  // changed once; swapping between 'A' and 'B' always gives a different character.
  for (size_t pos = 0; pos + 1 < signatureStart; ++pos) {
    std::string changed = container;
    changed[pos] = changed[pos] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(MoseParser::ValidateHeaderAndSignature(key_, changed)) << pos;
  }
}

TEST_F(MoseParserTest, LargePayloadVerifies) {
  // A 2 MiB payload is signed with default header fields, and it must verify and decode back
  // unchanged.
  const std::string payload = R"({"Name":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  const std::string container = signer_->Sign(payload, mose_signer::MoseHeaderFields{});
  EXPECT_TRUE(MoseParser::ValidateHeaderAndSignature(key_, container));
  EXPECT_EQ(MoseParser::GetPayload(container), payload);
}

// Regression: a header of many sibling objects costs the tokenizer quadratic time, and headers are read
// before any signature check. Oversized headers are refused before they reach the tokenizer.
TEST_F(MoseParserTest, OversizedHeaderIsRefusedBeforeParsing) {
  // Empty sibling objects are added until the header passes 200 KiB, far above MAX_HEADER_SIZE.
  std::string siblings = R"({"alg":"ES256","x":[)";
  while (siblings.size() < 200 * 1024) siblings += "{},";
  siblings += "{}]}";
  const std::string container = SignHeader(siblings);
  // Both calls run inside the child, so the too-long line and the later header-validation line
  // come from the same log.
  const std::string log = LogOf([&] {
    EXPECT_FALSE(MoseParser::ValidateHeaderAndSignature(key_, container));
    EXPECT_EQ(MoseParser::GetHeader(container), "");
  });
  const size_t tooLong = log.find("error MoseParser: MOSE header too long\n");
  ASSERT_NE(tooLong, std::string::npos) << log;
  // Searching from the too-long line checks that the header-validation line comes after it.
  EXPECT_NE(log.find(kHeaderValidation, tooLong), std::string::npos) << log;

  // The prefix {"alg":"ES256","pad":" is 22 bytes, so 4072 padding bytes plus the closing quote
  // and brace make exactly 4096. That header must still pass, because only larger headers are
  // refused.
  std::string largest = R"({"alg":"ES256","pad":")";
  largest += std::string(MoseParser::MAX_HEADER_SIZE - largest.size() - 2, 'p') + "\"}";
  ASSERT_EQ(largest.size(), MoseParser::MAX_HEADER_SIZE);
  EXPECT_TRUE(MoseParser::ValidateHeaderAndSignature(key_, SignHeader(largest)));
  EXPECT_EQ(MoseParser::GetHeader(SignHeader(largest)), largest);
}

struct HeaderCase {
  const char* name;
  const char* json;
  bool valid;
  const char* log;
};

// The rules ask only for a non-empty alg, a cty other than exactly "none", and names that are
// unique at every depth. The alg value itself, names that differ only in case, and an empty cty
// all pass.
TEST(MoseParserHeader, Rules) {
  const HeaderCase cases[] = {
      {"minimal", R"({"alg":"ES256"})", true, nullptr},
      {"alg value not compared", R"({"alg":"none","kid":"k","ts":"2024-01-01T00:00:00"})", true, nullptr},
      {"cty other than none", R"({"alg":"ES256","cty":"json"})", true, nullptr},
      {"cty None is not none", R"({"alg":"ES256","cty":"None"})", true, nullptr},
      {"empty cty", R"({"alg":"ES256","cty":""})", true, nullptr},
      {"alg missing", R"({"kid":"k"})", false, "\"alg\" key doesn't exist in MOSE header"},
      {"alg empty", R"({"alg":""})", false, "\"alg\" key doesn't exist in MOSE header"},
      {"not JSON", "alg", false, "\"alg\" key doesn't exist in MOSE header"},
      {"empty header", "", false, "\"alg\" key doesn't exist in MOSE header"},
      {"cty none", R"({"alg":"ES256","cty":"none"})", false, "\"cty\" is none. Payload does not exist"},
      {"duplicate at top level", R"({"alg":"ES256","kid":"a","kid":"b"})", false,
       "Duplicate keys in MOSE header"},
      {"duplicate across depths", R"({"alg":"ES256","b":1,"o":{"b":2}})", false,
       "Duplicate keys in MOSE header"},
      {"duplicate alg", R"({"alg":"ES256","alg":"x"})", false, "Duplicate keys in MOSE header"},
      {"empty key", R"({"alg":"ES256","":1})", false, "Duplicate keys in MOSE header"},
      {"names differing in case", R"({"alg":"ES256","Alg":"x"})", true, nullptr},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoseParser::ValidateHeader(c.json), c.valid);
    const std::string log = LogOf([&] { MoseParser::ValidateHeader(c.json); });
    // When no message is expected, no error line of any kind may appear.
    if (c.log == nullptr) {
      EXPECT_EQ(log.find("error"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(std::string("error MoseParser: ") + c.log + "\n"), std::string::npos) << log;
    }
  }
}

struct PartCase {
  const char* name;
  std::string container;
  std::string header;
  const char* headerLog;
  std::string payload;
  const char* payloadLog;
};

// GetHeader and GetPayload look only at the text before the second ".", so ".sig" and ".x" are
// never decoded.
TEST(MoseParserParts, HeaderAndPayload) {
  const std::string h = Part(R"({"alg":"ES256"})");
  const std::string p = Part("payload text");
  const std::string hs = mose_signer::EncodePart(R"({"alg":"ES256"})", Alphabet::kStandard);
  const std::string ps = mose_signer::EncodePart("payload?>", Alphabet::kStandard);
  // ".." gives two empty results with no error line, the same result as a failed decode, so only
  // the log tells them apart. "QQ==QQ==" fails because decoding stops at the first padding.
  const PartCase cases[] = {
      {"URL-safe parts", h + "." + p + ".sig", R"({"alg":"ES256"})", nullptr, "payload text", nullptr},
      {"standard parts with padding", hs + "." + ps + ".sig", R"({"alg":"ES256"})", nullptr, "payload?>",
       nullptr},
      {"white space inside parts", h.substr(0, 4) + "\n " + h.substr(4) + "." + p + "\r\n.x",
       R"({"alg":"ES256"})", nullptr, "payload text", nullptr},
      {"no dot", h, "", "No mose header found", "", "No mose payload found"},
      {"one dot", h + "." + p, R"({"alg":"ES256"})", nullptr, "", "No mose payload found"},
      {"empty parts", "..", "", nullptr, "", nullptr},
      {"stray byte in the header", h + "*." + p + ".", "", "Invalid mose header", "payload text", nullptr},
      {"stray byte in the payload", h + "." + p + "!.", R"({"alg":"ES256"})", nullptr, "",
       "Invalid mose payload"},
      {"single sextet left over", h + "A.A.", "", "Invalid mose header", "", "Invalid mose payload"},
      {"padding then more text", "QQ==QQ==.QQ==QQ==.", "", "Invalid mose header", "", "Invalid mose payload"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoseParser::GetHeader(c.container), c.header);
    EXPECT_EQ(MoseParser::GetPayload(c.container), c.payload);
    const std::string headerLog = LogOf([&] { MoseParser::GetHeader(c.container); });
    const std::string payloadLog = LogOf([&] { MoseParser::GetPayload(c.container); });
    // Here, when no message is expected, the child must have logged nothing at all.
    if (c.headerLog == nullptr) {
      EXPECT_EQ(headerLog, "");
    } else {
      EXPECT_NE(headerLog.find(std::string("error MoseParser: ") + c.headerLog + "\n"), std::string::npos)
          << headerLog;
    }
    if (c.payloadLog == nullptr) {
      EXPECT_EQ(payloadLog, "");
    } else {
      EXPECT_NE(payloadLog.find(std::string("error MoseParser: ") + c.payloadLog + "\n"), std::string::npos)
          << payloadLog;
    }
  }
}

TEST(MoseParserPairs, PopulateLookupAndDuplicates) {
  // Five pairs come out: alg, kid, x, the nested kid and ts, and x keeps its object as raw text.
  // The nested kid counts as a repeat, yet GetValueForKey returns the first kid, k1.
  const std::vector<KeyValuePair> pairs =
      MoseParser::PopulateHeader(R"({"alg":"ES256","kid":"k1","x":{"kid":"k2"},"ts":"2024-01-01T00:00:00"})");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[2].key, "x");
  EXPECT_EQ(pairs[2].value, R"({"kid":"k2"})");
  EXPECT_EQ(MoseParser::GetValueForKey(pairs, "kid"), "k1");
  EXPECT_EQ(MoseParser::GetValueForKey(pairs, "ts"), "2024-01-01T00:00:00");
  EXPECT_EQ(MoseParser::GetValueForKey(pairs, "missing"), "");
  EXPECT_TRUE(MoseParser::IsDuplicateKeys(pairs));
  EXPECT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].key, "alg");  // the caller's list is left as it was

  struct Case {
    const char* name;
    std::vector<KeyValuePair> pairs;
    bool duplicate;
  };
  // "ab" and "a" sort next to each other but differ, so a shared prefix is not a repeat. A lone
  // empty name is reported because the scan starts from the empty name.
  const Case cases[] = {
      {"empty list", {}, false},
      {"distinct", {{"b", "1"}, {"a", "2"}, {"c", "3"}}, false},
      {"repeat far apart", {{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", "4"}}, true},
      {"empty key alone", {{"", "1"}}, true},
      {"prefix is no repeat", {{"ab", "1"}, {"a", "2"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoseParser::IsDuplicateKeys(c.pairs), c.duplicate);
  }
}

}  // namespace
