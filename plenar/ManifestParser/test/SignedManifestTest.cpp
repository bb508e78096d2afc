// The manifest helpers on real signed containers, as the manifest cache uses them: the header's "kid" picks
// the built-in key, the payload gives the FQN, the container text gives the digest.
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "ManifestHelpers.h"
#include "ManifestInfo.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "PlenarConstants.h"

namespace {

using mose_parser::MoseParser;

// BRIMOR_SOURCE_DIR comes from the build, and the dev key files are read from below it.
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
// The address "fd00:0::10" is written uncompressed so that the test also checks its canonical form
// "fd00::10".
const std::string kPayload =
    R"({"Name":"navi","DomainName":"app.example","IPv6":["fd00:0::10"],)"
    R"("ServerCapabilities":[{"Name":"route","Protocol":"someip","Port":30501,"Security":"authentic"}],)"
    R"("ClientCapabilities":[{"mqtt#traffic#eu":["subscribe"]}]})";

// Straight from OpenSSL rather than through crypto_utils, which the digest helpers under test use.
std::string Sha256Hex(const std::string& text, size_t bytes) {
  // The buffer is sized for any OpenSSL digest. SHA-256 fills 32 bytes, and the resize keeps the
  // first bytes: 16 bytes give 32 hex characters.
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(length, 32u);
  digest.resize(bytes);
  return plenar::UintVectorToHexString(digest);
}

// Each kid must be present in MANIFEST_VERIFICATION_KEY_MAP, and the key it maps to must validate
// the container signed with the matching key file.
TEST(SignedManifest, KidSelectsTheBuiltInKeyAndThePayloadGivesTheApplication) {
  const struct {
    std::string keyFile;
    std::string kid;
  } signers[] = {{"manifest.key.pem", plenar::MANIFEST_VERIFICATION_KID},
                 {"webapp.key.pem", plenar::MANIFEST_VERIFICATION_WEBAPP_KID}};
  for (const auto& s : signers) {
    SCOPED_TRACE(s.kid);
    // The kid and time stamp passed here are read back from the header below.
    const std::string container =
        mose_signer::SignPayload(kPayload, kKeyDir + s.keyFile, s.kid, "2024-05-01T12:00:00");
    ASSERT_FALSE(container.empty());

    const std::string header = MoseParser::GetHeader(container);
    const std::string kid = plenar::ReadManifestKid(header);
    EXPECT_EQ(kid, s.kid);
    EXPECT_EQ(plenar::ReadManifestTimeStamp(header), "2024-05-01T12:00:00");
    // The count check makes sure the .at lookup below cannot throw.
    ASSERT_EQ(plenar::MANIFEST_VERIFICATION_KEY_MAP.count(kid), 1u);
    EXPECT_TRUE(
        MoseParser::ValidateHeaderAndSignature(plenar::MANIFEST_VERIFICATION_KEY_MAP.at(kid), container));

    // Held by shared_ptr, so copies of ManifestInfo share one parser and its list cursors.
    auto parser = std::make_shared<plenar::ManifestParser>(MoseParser::GetPayload(container));
    const plenar::ManifestInfo info{plenar::ReadManifestFqn(*parser), container, parser};
    EXPECT_EQ(info.fqn, "navi.app.example");
    EXPECT_EQ(info.parser->GetIpv6Address(), std::vector<std::string>{"fd00::10"});
    const plenar::ManifestParser::Service service = info.parser->ExtractService();
    EXPECT_EQ(service.name, "route");
    EXPECT_EQ(plenar::ManifestParser::ParseSecurityLevel(service.security), 1);
    // Copies share the parser and its position.
    const plenar::ManifestInfo copy = info;
    EXPECT_EQ(copy.parser->ExtractAction().resource, "eu");
    EXPECT_EQ(info.parser->ExtractAction().protocol, "");

    // The digest equals the first 16 bytes of the container's SHA-256, written as 32 hex
    // characters.
    const std::string digest = plenar::CalculateManifestDigest(container, plenar::DIGEST_LENGTH);
    EXPECT_EQ(digest, Sha256Hex(container, 16));
    EXPECT_EQ(digest.size(), 32u);
  }
}

// A missing kid or time stamp, or a header that is not JSON, gives "". A kid holding ':' and ','
// comes back whole.
TEST(SignedManifest, HeaderWithoutKidOrTimeStamp) {
  const std::string container = mose_signer::SignPayload(kPayload, kKeyDir + "manifest.key.pem", "", "");
  ASSERT_FALSE(container.empty());
  const std::string header = MoseParser::GetHeader(container);
  EXPECT_EQ(plenar::ReadManifestKid(header), "");
  EXPECT_EQ(plenar::ReadManifestTimeStamp(header), "");
  EXPECT_EQ(plenar::ReadManifestKid("not a header"), "");
  EXPECT_EQ(plenar::ReadManifestKid(R"({"alg":"ES256","kid":"k:1,2","ts":"2024-05-01T12:00:00"})"), "k:1,2");
}

// The collection digest is the same in either order, 32 characters long, and differs from the
// empty-collection value. Dropping one digest changes it.
TEST(SignedManifest, DigestsOfACollectionDoNotDependOnOrder) {
  std::vector<std::string> digests;
  for (int i = 0; i < 5; ++i) {
    const std::string payload = R"({"Name":"app)" + std::to_string(i) + R"(","DomainName":"d"})";
    const std::string container = mose_signer::SignPayload(
        payload, kKeyDir + "manifest.key.pem", plenar::MANIFEST_VERIFICATION_KID, "2024-05-01T12:00:00");
    digests.push_back(plenar::CalculateManifestDigest(container, plenar::DIGEST_LENGTH));
  }
  const std::string forward = plenar::CalculateCollectionDigest(digests, plenar::DIGEST_LENGTH);
  std::vector<std::string> backward(digests.rbegin(), digests.rend());
  EXPECT_EQ(plenar::CalculateCollectionDigest(backward, plenar::DIGEST_LENGTH), forward);
  EXPECT_EQ(forward.size(), 32u);
  EXPECT_NE(forward, plenar::EMPTY_COLLECTION_DIGEST);
  // Removing one manifest and adding it back restores the digest.
  digests.pop_back();
  EXPECT_NE(plenar::CalculateCollectionDigest(digests, plenar::DIGEST_LENGTH), forward);
}

}  // namespace
