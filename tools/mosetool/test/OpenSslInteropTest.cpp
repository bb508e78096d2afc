// Interoperability with an independent ECDSA implementation: the openssl command line signs what the
// container checks verify, and verifies what mosetool signs.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "Base64Utils.h"
#include "EcdsaSignatureFormat.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using mose_signer::Alphabet;
using mosetool_test::ProgramResult;
using mosetool_test::RunProgram;

// BRIMOR_BIN_DIR and BRIMOR_SOURCE_DIR are compile-time macros, so the tests run the built
// mosetool binary and use the development keys from the source tree.
const std::string kMosetool = std::string(BRIMOR_BIN_DIR) + "/mosetool";
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
const std::string kPrivateKey = kKeyDir + "manifest.key.pem";
const std::string kPublicKey = kKeyDir + "manifest.pub.der";
// GetPayload must return exactly these bytes, so any change here is compared byte for byte.
const std::string kPayload = R"({"Name":"navi","DomainName":"app.vehicle.example","IPv6":"fd00::10"})";

// A file that cannot be opened yields an empty string, so the failure shows up in a later size or
// equality assertion.
std::string ReadText(const std::string& path) {
  std::string content;
  FILE* file = fopen(path.c_str(), "rb");
  if (file != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, n);
    fclose(file);
  }
  return content;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads two hex digits at a time, e.g. "00ff" gives {0x00, 0xff}. A trailing odd digit is dropped,
// and std::stoi throws on a non-hex pair.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// r || s as `openssl asn1parse` reads the DER signature: the two "INTEGER :<hex>" lines, left-padded.
std::vector<uint8_t> RawViaAsn1Parse(const std::string& derFile) {
  const ProgramResult parsed = RunProgram({"openssl", "asn1parse", "-inform", "DER", "-in", derFile});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  std::vector<uint8_t> raw;
  std::istringstream lines(parsed.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the two INTEGER lines contribute. The SEQUENCE line that wraps them is skipped.
    const size_t marker = line.find("INTEGER");
    if (marker == std::string::npos) continue;
    std::vector<uint8_t> value = FromHex(line.substr(line.find(':', marker) + 1));
    while (value.size() > 32 && value.front() == 0) value.erase(value.begin());
    // A shorter integer is left-padded, e.g. a 31-byte r gets one zero byte, so r and s together
    // make 64 bytes.
    raw.insert(raw.end(), 32 - std::min<size_t>(32, value.size()), 0);
    raw.insert(raw.end(), value.begin(), value.end());
  }
  return raw;
}

class OpenSslInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult version = RunProgram({"openssl", "version"});
    // An ASSERT failure in SetUp stops the test before its body runs.
    ASSERT_EQ(version.status, 0) << "the openssl command line is needed: " << version.err;
  }
  test_support::TempDir dir_;
};

TEST_F(OpenSslInterop, OpenSslSignatureVerifiesAsContainer) {
  const std::vector<uint8_t> publicKey = ReadBytes(kPublicKey);
  // Each of the four rounds per alphabet uses a different header, and each openssl signing yields
  // a new r and s. Short and sign-padded integers therefore turn up now and then across runs.
  for (Alphabet alphabet : {Alphabet::kUrlSafe, Alphabet::kStandard}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(alphabet == Alphabet::kUrlSafe ? "URL-safe" : "standard") + " round " +
                   std::to_string(round));
      const std::string header = R"({"alg":"ES256","kid":"plenar.dev.k1","ts":"2024-05-0)" +
                                 std::to_string(round + 1) + R"(T12:00:00"})";
      const std::string signedText =
          mose_signer::EncodePart(header, alphabet) + "." + mose_signer::EncodePart(kPayload, alphabet);
      const std::string message = dir_.WriteFile("message", signedText);
      const std::string derFile = dir_.Path() + "/signature.der";
      const ProgramResult sign =
          RunProgram({"openssl", "dgst", "-sha256", "-sign", kPrivateKey, "-out", derFile, message});
      ASSERT_EQ(sign.status, 0) << sign.err;

      // The library's DER decoding is checked against an independent reading by openssl asn1parse
      // of the same file.
      const std::vector<uint8_t> raw = mose_signer::DerSignatureToRaw(ReadBytes(derFile));
      ASSERT_EQ(raw.size(), 64u);
      EXPECT_EQ(raw, RawViaAsn1Parse(derFile));

      // The container is header.payload.signature, with all three parts in the same alphabet.
      const std::string container =
          signedText + "." + mose_signer::EncodePart(std::string(raw.begin(), raw.end()), alphabet);
      EXPECT_TRUE(mose_parser::MoseParser::ValidateHeaderAndSignature(publicKey, container));
      EXPECT_EQ(mose_parser::MoseParser::GetPayload(container), kPayload);

      // The DER form itself is not what a container carries.
      const std::string derContainer =
          signedText + "." + mose_signer::EncodePart(ReadText(derFile), alphabet);
      EXPECT_FALSE(mose_parser::MoseParser::ValidateHeaderAndSignature(publicKey, derContainer));

      // The same container is also checked end to end through the mosetool binary's verify
      // command, which must exit 0.
      const ProgramResult verify = RunProgram(
          {kMosetool, "verify", dir_.WriteFile("openssl.mose", container), "--pubkey", kPublicKey});
      EXPECT_EQ(verify.status, 0) << verify.err;
    }
  }
}

TEST_F(OpenSslInterop, MosetoolSignatureVerifiesWithOpenSsl) {
  // openssl dgst -verify is given the PEM form of the key, so the DER public key is converted
  // first.
  const std::string publicPem = dir_.Path() + "/manifest.pub.pem";
  const ProgramResult convert =
      RunProgram({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", kPublicKey, "-out", publicPem});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::string payloadFile = dir_.WriteFile("payload.json", kPayload);

  // An empty flag selects mosetool's default alphabet. `*alphabetFlag` tests for a non-empty
  // string.
  for (const char* alphabetFlag : {"", "--standard"}) {
    SCOPED_TRACE(*alphabetFlag ? alphabetFlag : "URL-safe");
    std::vector<std::string> args = {kMosetool,   "sign",  payloadFile,     "--key",
                                     kPrivateKey, "--kid", "plenar.dev.k1", "--no-newline"};
    if (*alphabetFlag) args.push_back(alphabetFlag);
    const ProgramResult sign = RunProgram(args);
    ASSERT_EQ(sign.status, 0) << sign.err;
    // Standard output is used as the container without trimming, which relies on --no-newline.
    const std::string container = sign.out;
    // The signature is the part after the last dot. Everything before it is the text that was
    // signed.
    const size_t secondDot = container.rfind('.');
    const std::vector<uint8_t> raw =
        base64_utils::Base64Utils::Base64DecodeToBinaryVector(container.substr(secondDot + 1));
    ASSERT_EQ(raw.size(), 64u);

    const std::string message = dir_.WriteFile("message", container.substr(0, secondDot));
    // openssl expects a DER signature, so the raw r || s is converted back before verification.
    const std::vector<uint8_t> der = mose_signer::RawSignatureToDer(raw);
    const std::string derFile = dir_.WriteFile("signature.der", std::string(der.begin(), der.end()));
    const ProgramResult verify =
        RunProgram({"openssl", "dgst", "-sha256", "-verify", publicPem, "-signature", derFile, message});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out, "Verified OK\n");

    // Appending one byte to the signed text must make openssl exit 1 and print "Verification
    // failure".
    const std::string tampered = dir_.WriteFile("tampered", container.substr(0, secondDot) + "x");
    const ProgramResult reject =
        RunProgram({"openssl", "dgst", "-sha256", "-verify", publicPem, "-signature", derFile, tampered});
    EXPECT_EQ(reject.status, 1);
    EXPECT_NE(reject.out.find("Verification failure"), std::string::npos) << reject.out << reject.err;

    // mosetool takes the PEM form of the public key as well.
    const ProgramResult pemVerify = RunProgram({kMosetool, "verify", "-", "--pubkey", publicPem}, container);
    EXPECT_EQ(pemVerify.status, 0) << pemVerify.err;
  }
}

}  // namespace
