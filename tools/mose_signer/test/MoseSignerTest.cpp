#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "Base64Utils.h"
#include "CryptoUtils.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "TempDir.h"

namespace {

using mose_signer::Alphabet;
using mose_signer::MoseHeaderFields;
using mose_signer::MoseSigner;

const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitParts(const std::string& container) {
  std::vector<std::string> parts(1);
  for (char c : container) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

struct HeaderCase {
  const char* name;
  MoseHeaderFields fields;
  const char* json;
};

TEST(MoseHeader, BuildsCompactJsonInFixedOrder) {
  const HeaderCase cases[] = {
      {"defaults", {}, R"({"alg":"ES256"})"},
      {"all members",
       {"ES256", "json", "plenar.dev.k1", "2024-05-01T12:00:00"},
       R"({"alg":"ES256","cty":"json","kid":"plenar.dev.k1","ts":"2024-05-01T12:00:00"})"},
      {"empty alg is still written", {"", "", "k", ""}, R"({"alg":"","kid":"k"})"},
      {"quotes, backslashes and control characters escaped",
       {"a\"b", "", "c\\d\n", ""},
       R"({"alg":"a\"b","kid":"c\\d\u000a"})"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mose_signer::BuildHeaderJson(c.fields), c.json);
  }
}

TEST(MoseHeader, TimeStamps) {
  const std::string now = mose_signer::CurrentTimeStamp();
  EXPECT_EQ(now.size(), 19u);
  EXPECT_TRUE(mose_signer::IsValidTimeStamp(now)) << now;
  const std::pair<const char*, bool> cases[] = {
      {"2024-05-01T12:00:00", true},   {"2024-02-29T23:59:59", true},
      {"2023-02-29T00:00:00", false},  {"2021-13-01T00:00:00", false},
      {"2024-05-01T12:00:00Z", false}, {"2024-05-01 12:00:00", false},
      {"2024-05-01T12:00", false},     {"", false},
      {"2024-04-31T00:00:00", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(mose_signer::IsValidTimeStamp(text), valid);
  }
}

TEST(MoseSigner, EncodesPartsInEitherAlphabet) {
  EXPECT_EQ(mose_signer::EncodePart("\xfb\xff", Alphabet::kUrlSafe), "-_8");
  EXPECT_EQ(mose_signer::EncodePart("\xfb\xff", Alphabet::kStandard), "+/8=");
  EXPECT_EQ(mose_signer::EncodePart("", Alphabet::kUrlSafe), "");
}

TEST(MoseSigner, PublicHalfMatchesTheDevelopmentKeyFiles) {
  for (const char* name : {"manifest", "webapp", "alias-collection"}) {
    SCOPED_TRACE(name);
    std::string error;
    const auto signer = MoseSigner::FromKeyFile(kKeyDir + name + ".key.pem", &error);
    ASSERT_TRUE(signer) << error;
    const std::vector<uint8_t> der = signer->PublicKeyDer();
    EXPECT_EQ(der.size(), 91u);
    EXPECT_EQ(der, ReadBytes(kKeyDir + name + ".pub.der"));
  }
}

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

KeyPtr ReadPrivateKey(const std::string& path) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// What `write` puts into a memory BIO; empty when it fails.
template <typename Write>
std::string Encoded(Write write) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) {
    return "";
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

// Unencrypted PKCS#8 PEM of a freshly generated key.
std::string Pkcs8PemOf(EVP_PKEY* generated) {
  const KeyPtr key(generated);
  if (!key) {
    return "";
  }
  return Encoded([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

TEST(MoseSigner, LoadsPkcs8InDerForm) {
  const KeyPtr key = ReadPrivateKey(kKeyDir + "manifest.key.pem");
  ASSERT_TRUE(key);
  const std::string der = Encoded([&](BIO* bio) {
    return i2d_PKCS8PrivateKey_bio(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  ASSERT_FALSE(der.empty());
  ASSERT_EQ(der.find("-----BEGIN"), std::string::npos);
  test_support::TempDir dir;
  std::string error;
  const auto signer = MoseSigner::FromKeyFile(dir.WriteFile("manifest.key.der", der), &error);
  ASSERT_TRUE(signer) << error;
  EXPECT_EQ(signer->PublicKeyDer(), ReadBytes(kKeyDir + "manifest.pub.der"));
  const std::string message = "header.payload";
  EXPECT_TRUE(crypto_utils::VerifySignature(signer->PublicKeyDer(), signer->SignRaw(message), message,
                                            message.size()));
}

TEST(MoseSigner, RejectsKeysItCannotUse) {
  test_support::TempDir dir;
  const std::string p384 = Pkcs8PemOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  const std::string ed25519 = Pkcs8PemOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_NE(p384.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << p384;
  ASSERT_NE(ed25519.find("-----BEGIN PRIVATE KEY-----"), std::string::npos) << ed25519;
  const KeyPtr manifestKey = ReadPrivateKey(kKeyDir + "manifest.key.pem");
  ASSERT_TRUE(manifestKey);
  const std::string encrypted = Encoded([&](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, manifestKey.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>("secret"));
  });
  const std::string traditional = Encoded([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, manifestKey.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
  });
  ASSERT_NE(encrypted.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos) << encrypted;
  ASSERT_NE(traditional.find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos) << traditional;
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"missing file", dir.Path() + "/missing.pem", "cannot open the private key file"},
      {"public key file", kKeyDir + "manifest.pub.der", "not an unencrypted PKCS#8 private key"},
      {"text that is no key", dir.WriteFile("junk.pem", "hello\n"), "not an unencrypted PKCS#8 private key"},
      {"empty file", dir.WriteFile("empty.pem", ""), "not an unencrypted PKCS#8 private key"},
      {"P-384 key", dir.WriteFile("p384.pem", p384), "not an ECDSA key on the P-256 curve"},
      {"Ed25519 key", dir.WriteFile("ed.pem", ed25519), "not an ECDSA key on the P-256 curve"},
      {"encrypted PKCS#8 key", dir.WriteFile("encrypted.pem", encrypted),
       "not an unencrypted PKCS#8 private key"},
      {"key in the traditional EC form", dir.WriteFile("traditional.pem", traditional),
       "not an unencrypted PKCS#8 private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(MoseSigner::FromKeyFile(c.path, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

TEST(MoseSigner, SignedContainersVerifyInBothAlphabets) {
  const auto signer = MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem");
  ASSERT_TRUE(signer);
  const std::vector<uint8_t> publicKey = ReadBytes(kKeyDir + "manifest.pub.der");
  const std::string payload = R"({"Name":"navi","DomainName":"app.vehicle.example"})";
  MoseHeaderFields fields;
  fields.kid = "plenar.dev.k1";
  fields.ts = "2024-05-01T12:00:00";
  for (Alphabet alphabet : {Alphabet::kUrlSafe, Alphabet::kStandard}) {
    SCOPED_TRACE(alphabet == Alphabet::kUrlSafe ? "URL-safe" : "standard");
    const std::string container = signer->Sign(payload, fields, alphabet);
    const std::vector<std::string> parts = SplitParts(container);
    ASSERT_EQ(parts.size(), 3u) << container;
    EXPECT_EQ(parts[0], mose_signer::EncodePart(mose_signer::BuildHeaderJson(fields), alphabet));
    EXPECT_EQ(base64_utils::Base64Utils::Base64Decode(parts[1]), payload);
    const std::vector<uint8_t> signature = base64_utils::Base64Utils::Base64DecodeToBinaryVector(parts[2]);
    EXPECT_EQ(signature.size(), 64u);
    const std::string signedText = parts[0] + "." + parts[1];
    EXPECT_TRUE(crypto_utils::VerifySignature(publicKey, signature, signedText, signedText.size()));
    EXPECT_TRUE(mose_parser::MoseParser::ValidateHeaderAndSignature(publicKey, container));
    if (alphabet == Alphabet::kUrlSafe) {
      EXPECT_EQ(container.find_first_of("+/="), std::string::npos) << container;
    } else {
      EXPECT_EQ(parts[2].substr(parts[2].size() - 2), "==");
    }
  }
}

TEST(MoseSigner, HeaderJsonIsUsedVerbatim) {
  const auto signer = MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem");
  ASSERT_TRUE(signer);
  const std::string header = R"({"alg":"ES256","kid":"a","kid":"b"})";
  const std::string container = signer->SignWithHeaderJson(header, "payload");
  EXPECT_EQ(mose_parser::MoseParser::GetHeader(container), header);
  EXPECT_EQ(mose_parser::MoseParser::GetPayload(container), "payload");
}

TEST(MoseSigner, SignPayloadForFixtures) {
  const std::string container =
      mose_signer::SignPayload("{}", kKeyDir + "webapp.key.pem", "plenar.dev.webapp", "2024-01-02T03:04:05");
  EXPECT_EQ(mose_parser::MoseParser::GetHeader(container),
            R"({"alg":"ES256","kid":"plenar.dev.webapp","ts":"2024-01-02T03:04:05"})");
  EXPECT_TRUE(
      mose_parser::MoseParser::ValidateHeaderAndSignature(ReadBytes(kKeyDir + "webapp.pub.der"), container));
  EXPECT_FALSE(mose_parser::MoseParser::ValidateHeaderAndSignature(ReadBytes(kKeyDir + "manifest.pub.der"),
                                                                   container));
  EXPECT_EQ(mose_signer::SignPayload("{}", kKeyDir + "missing.pem", "k", ""), "");
  EXPECT_EQ(
      mose_parser::MoseParser::GetHeader(mose_signer::SignPayload("x", kKeyDir + "webapp.key.pem", "", "")),
      R"({"alg":"ES256"})");
}

}  // namespace
