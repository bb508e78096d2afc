/*
 * Checks the digest and signature functions against known answers and against each other.
 * Signature cases run through the byte-key free function, both CryptoUtilsIf implementations and,
 * when the key parses, a PublicKey; every path must give the same result and the same log line.
 * Log text is captured by running the call in a child process with verbose logging. Signatures
 * come from MoseSigner with the dev manifest key, from RFC 6979 vectors, and from r and s values
 * built around the group order.
 */
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CryptoUtils.h"
#include "CryptoUtilsImpl.h"
#include "CryptoUtilsOpenSslImpl.h"
#include "DOZLogging.h"
#include "EcdsaSignatureFormat.h"
#include "MoseSigner.h"
#include "PublicKey.h"

namespace {

using crypto_utils::PublicKey;

// BRIMOR_SOURCE_DIR comes from the build. The fixture reads manifest.key.pem, manifest.pub.der and
// webapp.pub.der from here.
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

// Reads the whole file as bytes. A missing file gives an empty vector, which the 91-byte assertion
// in SetUp catches for the manifest key.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Lower-case hex, high nibble first, so {0xba, 0x07} gives "ba07". An empty vector gives "", which
// the zero-length digest case relies on.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

// Reads two digits at a time, so "0a1" gives {0x0a} and an odd trailing digit is dropped.
// std::stoi throws on a pair that is not hex.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The order n of the P-256 group, big-endian.
const std::vector<uint8_t> kOrder =
    FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// a - b for 32-byte big-endian numbers with a >= b.
std::vector<uint8_t> Minus(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out(32);
  int borrow = 0;
  // Works from the last byte up, carrying a borrow. For example, 0x00 - 0x01 gives digit -1, so
  // the byte becomes 0xff and 1 is borrowed from the byte to its left. A negative overall result
  // goes undetected, hence the a >= b rule.
  for (int i = 31; i >= 0; --i) {
    const int digit = a[i] - b[i] - borrow;
    borrow = digit < 0 ? 1 : 0;
    out[i] = static_cast<uint8_t>(digit + (borrow ? 256 : 0));
  }
  return out;
}

// r is the first 32 bytes of a raw signature and S below takes the rest. Both expect at least 32
// bytes, and callers pass 64-byte signatures from SignRaw.
std::vector<uint8_t> R(const std::vector<uint8_t>& signature) {
  return std::vector<uint8_t>(signature.begin(), signature.begin() + 32);
}
std::vector<uint8_t> S(const std::vector<uint8_t>& signature) {
  return std::vector<uint8_t>(signature.begin() + 32, signature.end());
}

// Given a null pointer, i2d_PUBKEY allocates the buffer itself; owned frees it with OPENSSL_free
// after the copy. A non-positive length gives an empty vector.
std::vector<uint8_t> PublicDer(EVP_PKEY* key) {
  unsigned char* buffer = nullptr;
  const int length = i2d_PUBKEY(key, &buffer);
  const std::unique_ptr<unsigned char, OpenSslFree> owned(buffer);
  return length > 0 ? std::vector<uint8_t>(buffer, buffer + length) : std::vector<uint8_t>();
}

// The DER SubjectPublicKeyInfo of a freshly generated key; empty when generation failed.
std::vector<uint8_t> GeneratedPublicKey(EVP_PKEY* generated) {
  // Takes ownership of the key from EVP_PKEY_Q_keygen so it is freed here. A null key from failed
  // generation gives an empty vector, which the callers assert against.
  const KeyPtr key(generated);
  return key ? PublicDer(key.get()) : std::vector<uint8_t>();
}

// The manifest key with its point in compressed form (33 instead of 65 bytes).
std::vector<uint8_t> CompressedForm(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  const KeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  // Switching the conversion format makes the re-encoding carry the compressed point, which drops
  // 32 bytes from the encoding: 91 bytes become 59. Any failure returns an empty vector and then
  // fails the size assertion in PublicKeyFromDer.
  if (!key || EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                             OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) != 1) {
    return {};
  }
  return PublicDer(key.get());
}

// Runs `body` in a fresh process with logging at verbose level and returns what it logged.
std::string LogOf(const std::function<void()>& body) {
  // The child sets verbose logging before running body, so even the verbose success line is
  // written. Only the child's standard error text comes back.
  return test_support::RunInChild([&] {
           unsetenv("BRIMOR_LOG_LEVEL");
           doz_logging::DOZLogging::InitLogging("CRYP", doz_logging::kVerbose);
           body();
         })
      .stderr_text;
}

struct DigestCase {
  const char* name;
  std::string data;
  size_t length;
  const char* hex;
};

// Known SHA-256 answers for "abc" and for the empty string, cut to several lengths. 16 keeps the
// first half, 0 gives an empty result, and 40 is clamped to the whole digest. The "a\0b" string is
// built with an explicit length of 3 so its NUL byte is hashed.
TEST(CryptoUtilsDigest, Sha256Prefixes) {
  const DigestCase cases[] = {
      {"abc, whole digest", "abc", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc, manifest digest is the first half", "abc", 16, "ba7816bf8f01cfea414140de5dae2223"},
      {"empty data", "", 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one byte", "abc", 1, "ba"},
      {"zero length", "abc", 0, ""},
      {"NUL bytes count", std::string("a\0b", 3), 4, "59b271ae"},
      {"longer than a digest gives the whole digest", "abc", 40,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  crypto_utils::CryptoUtilsImpl impl;
  crypto_utils::CryptoUtilsOpenSslImpl openssl;
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
    // Each case goes through both free overloads and both implementations, so any divergence
    // between the std::string and byte-vector paths shows per case.
    EXPECT_EQ(Hex(crypto_utils::CalculateDigest(c.data, c.length)), c.hex);
    EXPECT_EQ(Hex(crypto_utils::CalculateDigest(bytes, c.length)), c.hex);
    EXPECT_EQ(Hex(impl.CalculateDigest(c.data, c.length)), c.hex);
    EXPECT_EQ(Hex(openssl.CalculateDigest(bytes, c.length)), c.hex);
  }
}

TEST(CryptoUtilsDigest, OverlongLengthIsLogged) {
  // 33 is one past the digest length. The log must name the requested length and say that 32 is
  // used.
  const std::string log = LogOf([] { crypto_utils::CalculateDigest("abc", 33); });
  EXPECT_NE(log.find("error CryptoUtils: Digest length 33 exceeds 32 bytes, using 32\n"), std::string::npos)
      << log;
}

// The expected log lines. kException is also what the byte path logs for a key that fails to
// parse, and kNotAKey is the line from PublicKey::FromDer.
constexpr char kFailed[] = "error MOSE Validation Error: Signature verification FAILED!\n";
constexpr char kException[] = "error MOSE Validation Error: Exception when verifying the Signature\n";
constexpr char kSuccess[] = "verbose Signature Validation success with OpenSSL\n";
constexpr char kNotAKey[] = "error Public key is not a DER P-256 key\n";

// Signatures made elsewhere: the P-256 / SHA-256 vectors of RFC 6979, appendix A.2.5. They catch a signer
// and a verifier that agree with each other on a wrong encoding.
TEST(CryptoUtilsKnownAnswer, Rfc6979Signatures) {
  const std::vector<uint8_t> key = FromHex(
      "3059301306072a8648ce3d020106082a8648ce3d03010703420004"
      "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
  const std::vector<uint8_t> sampleR =
      FromHex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
  const std::vector<uint8_t> sampleS =
      FromHex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  const std::vector<uint8_t> testR =
      FromHex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367");
  const std::vector<uint8_t> testS =
      FromHex("019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
  // The same key parsed once, so each vector is checked through both VerifySignature overloads.
  const std::shared_ptr<const PublicKey> parsed = PublicKey::FromDer(key);
  ASSERT_TRUE(parsed);
  struct Case {
    const char* name;
    std::vector<uint8_t> signature;
    std::string message;
    bool valid;
  };
  // n - s verifies because ECDSA accepts s and n - s alike. A valid signature over the wrong
  // message, or with r and s swapped, must fail.
  const Case cases[] = {
      {"sample", Concat(sampleR, sampleS), "sample", true},
      {"sample, the other s of the same signature", Concat(sampleR, Minus(kOrder, sampleS)), "sample", true},
      {"test, s with a leading zero byte", Concat(testR, testS), "test", true},
      {"sample signature over test", Concat(sampleR, sampleS), "test", false},
      {"r and s swapped", Concat(sampleS, sampleR), "sample", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crypto_utils::VerifySignature(key, c.signature, c.message, c.message.size()), c.valid);
    EXPECT_EQ(crypto_utils::VerifySignature(*parsed, c.signature, c.message), c.valid);
  }
}

class CryptoUtilsVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dev manifest private key. Its SignRaw gives 64-byte r || s signatures that match the
    // manifest public key loaded below.
    signer_ = mose_signer::MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem");
    ASSERT_TRUE(signer_);
    manifestKey_ = ReadBytes(kKeyDir + "manifest.pub.der");
    webappKey_ = ReadBytes(kKeyDir + "webapp.pub.der");
    // 91 bytes is a P-256 SubjectPublicKeyInfo with an uncompressed point. The truncated,
    // cut-in-half and compressed cases are built on that size.
    ASSERT_EQ(manifestKey_.size(), 91u);
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> signature;
    std::string message;
    size_t length;
    bool valid;
    const char* log;
  };

  // Every way in gives the same answer and the same log line: the free function, both CryptoUtilsIf
  // implementations, and the key parsed once (which a key the byte path calls malformed never becomes).
  static void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    crypto_utils::CryptoUtilsImpl impl;
    crypto_utils::CryptoUtilsOpenSslImpl openssl;
    // All three byte-key paths must agree with the expected result.
    EXPECT_EQ(crypto_utils::VerifySignature(c.key, c.signature, c.message, c.length), c.valid);
    EXPECT_EQ(impl.VerifySignature(c.key, c.signature, c.message, c.length), c.valid);
    EXPECT_EQ(openssl.VerifySignature(c.key, c.signature, c.message, c.length), c.valid);
    // A fresh call in a child process, whose verbose standard error must contain the expected
    // line.
    const std::string log =
        LogOf([&] { crypto_utils::VerifySignature(c.key, c.signature, c.message, c.length); });
    EXPECT_NE(log.find(c.log), std::string::npos) << log;

    const std::shared_ptr<const PublicKey> key = PublicKey::FromDer(c.key);
    // The byte path reports a library failure exactly for the keys FromDer must refuse. For those
    // cases there is nothing left to check on the parsed-key path.
    if (std::string_view(c.log) == kException) {
      EXPECT_FALSE(key);
      return;
    }
    ASSERT_TRUE(key);
    // The parsed-key overload takes the whole signed text, so the byte path's length is applied
    // here first. substr clamps as std::min does, so a length of 1000 keeps the whole message.
    const std::string_view signedText = std::string_view(c.message).substr(0, c.length);
    EXPECT_EQ(crypto_utils::VerifySignature(*key, c.signature, signedText), c.valid);
    const std::string keyLog = LogOf([&] { crypto_utils::VerifySignature(*key, c.signature, signedText); });
    EXPECT_NE(keyLog.find(c.log), std::string::npos) << keyLog;
  }

  std::unique_ptr<mose_signer::MoseSigner> signer_;
  std::vector<uint8_t> manifestKey_;
  std::vector<uint8_t> webappKey_;
};

TEST_F(CryptoUtilsVerify, Outcomes) {
  const std::string message = "eyJhbGciOiJFUzI1NiJ9.cGF5bG9hZA";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  ASSERT_EQ(signature.size(), 64u);
  // This signature covers only the first 20 characters. It verifies with length 20 and fails over
  // the whole message.
  const std::vector<uint8_t> prefixSignature = signer_->SignRaw(message.substr(0, 20));
  std::vector<uint8_t> flipped = signature;
  // Byte 10 lies inside r, so the flipped signature stays 64 bytes long and must be judged
  // invalid, not malformed.
  flipped[10] ^= 0x01;
  const std::vector<uint8_t> shortSignature(signature.begin(), signature.end() - 1);
  std::vector<uint8_t> longSignature = signature;
  longSignature.push_back(0);
  // The same signature in DER form rather than r || s. The raw-only verifier must refuse it as
  // invalid.
  const std::vector<uint8_t> derSignature = mose_signer::RawSignatureToDer(signature);
  const std::vector<uint8_t> truncatedKey(manifestKey_.begin(), manifestKey_.end() - 1);
  std::vector<uint8_t> trailingKey = manifestKey_;
  trailingKey.push_back(0);
  std::vector<uint8_t> offCurveKey = manifestKey_;
  // Changes the last byte of the encoded point; the test expects the parser to refuse it, giving
  // the exception line.
  offCurveKey.back() ^= 0x01;
  std::string tampered = message;
  tampered[25] = 'X';
  // zero and one feed the boundary cases: r or s equal to 0, n, or n - 1, plus all 0xff bytes,
  // which lies above n.
  const std::vector<uint8_t> zero(32, 0);
  const std::vector<uint8_t> one =
      FromHex("0000000000000000000000000000000000000000000000000000000000000001");
  // Keys of other types and curves, generated at run time. Each is valid DER but not an EC P-256
  // key, so the byte path must log the exception line.
  const std::vector<uint8_t> p384Key = GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  const std::vector<uint8_t> ed25519Key = GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const std::vector<uint8_t> rsaKey =
      GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
  ASSERT_FALSE(p384Key.empty());
  ASSERT_FALSE(ed25519Key.empty());
  ASSERT_FALSE(rsaKey.empty());
  const std::vector<uint8_t> r = R(signature);
  const std::vector<uint8_t> s = S(signature);

  // Signature faults must log the FAILED line and key faults the exception line. A 63-byte,
  // 65-byte, DER or empty signature counts as invalid because VerifyP256 checks the length first.
  const Case cases[] = {
      {"valid", manifestKey_, signature, message, message.size(), true, kSuccess},
      {"length beyond the message means all of it", manifestKey_, signature, message, 1000, true, kSuccess},
      {"signature over a prefix", manifestKey_, prefixSignature, message, 20, true, kSuccess},
      {"prefix signature does not cover the whole", manifestKey_, prefixSignature, message, message.size(),
       false, kFailed},
      {"tampered message", manifestKey_, signature, tampered, tampered.size(), false, kFailed},
      {"other key", webappKey_, signature, message, message.size(), false, kFailed},
      {"flipped bit", manifestKey_, flipped, message, message.size(), false, kFailed},
      {"63-byte signature", manifestKey_, shortSignature, message, message.size(), false, kFailed},
      {"65-byte signature", manifestKey_, longSignature, message, message.size(), false, kFailed},
      {"DER signature", manifestKey_, derSignature, message, message.size(), false, kFailed},
      {"empty signature", manifestKey_, {}, message, message.size(), false, kFailed},
      // ECDSA accepts s and n - s alike; so did the verifier before this one.
      {"high-s form of the signature", manifestKey_, Concat(r, Minus(kOrder, s)), message, message.size(),
       true, kSuccess},
      {"r and s swapped", manifestKey_, Concat(s, r), message, message.size(), false, kFailed},
      {"r = 0", manifestKey_, Concat(zero, s), message, message.size(), false, kFailed},
      {"s = 0", manifestKey_, Concat(r, zero), message, message.size(), false, kFailed},
      {"all zero", manifestKey_, std::vector<uint8_t>(64, 0), message, message.size(), false, kFailed},
      {"r = n", manifestKey_, Concat(kOrder, s), message, message.size(), false, kFailed},
      {"s = n", manifestKey_, Concat(r, kOrder), message, message.size(), false, kFailed},
      {"r = n - 1", manifestKey_, Concat(Minus(kOrder, one), s), message, message.size(), false, kFailed},
      {"s = n - 1", manifestKey_, Concat(r, Minus(kOrder, one)), message, message.size(), false, kFailed},
      {"all ones, above n", manifestKey_, std::vector<uint8_t>(64, 0xff), message, message.size(), false,
       kFailed},
      {"empty key", {}, signature, message, message.size(), false, kException},
      {"truncated key", truncatedKey, signature, message, message.size(), false, kException},
      {"key with a trailing byte", trailingKey, signature, message, message.size(), false, kException},
      {"key point off the curve", offCurveKey, signature, message, message.size(), false, kException},
      {"garbage key", std::vector<uint8_t>(91, 0x42), signature, message, message.size(), false, kException},
      {"P-384 key", p384Key, signature, message, message.size(), false, kException},
      {"Ed25519 key", ed25519Key, signature, message, message.size(), false, kException},
      {"RSA key", rsaKey, signature, message, message.size(), false, kException},
  };
  // Check runs each case through every path, the parsed-key one included.
  for (const Case& c : cases) {
    Check(c);
  }
}

// r and s are DER INTEGERs on their way into the library: one with leading zero bytes is shorter, one with
// its top bit set needs a sign byte. Valid signatures of each shape must verify.
TEST_F(CryptoUtilsVerify, SignaturesOfEveryIntegerShape) {
  // matches picks out signatures whose raw r or s has the named shape. signature and message stay
  // empty until a match is found.
  struct Shape {
    const char* name;
    bool (*matches)(const std::vector<uint8_t>& signature);
    std::vector<uint8_t> signature;
    std::string message;
  };
  Shape shapes[] = {
      {"r with a leading zero byte", [](const std::vector<uint8_t>& sig) { return sig[0] == 0; }, {}, {}},
      {"s with a leading zero byte", [](const std::vector<uint8_t>& sig) { return sig[32] == 0; }, {}, {}},
      {"r with its top bit set", [](const std::vector<uint8_t>& sig) { return sig[0] >= 0x80; }, {}, {}},
      {"s with its top bit set", [](const std::vector<uint8_t>& sig) { return sig[32] >= 0x80; }, {}, {}},
  };
  // Counts the shapes not yet found; the loop stops once this reaches 0.
  size_t missing = std::size(shapes);
  // Each shape turns up with a probability of at least 1/256 per signature.
  for (int i = 0; i < 20000 && missing > 0; ++i) {
    // A different message in each round gives a new signature each time.
    const std::string message = "header.payload" + std::to_string(i);
    const std::vector<uint8_t> signature = signer_->SignRaw(message);
    ASSERT_EQ(signature.size(), 64u);
    for (Shape& shape : shapes) {
      // Only the first match of a shape is kept. One signature can fill several shapes at once.
      if (shape.signature.empty() && shape.matches(signature)) {
        shape.signature = signature;
        shape.message = message;
        --missing;
      }
    }
  }
  const std::shared_ptr<const PublicKey> key = PublicKey::FromDer(manifestKey_);
  ASSERT_TRUE(key);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // A leading zero byte turns up about once in 256 signatures, so missing it in 20000 tries has
    // a chance near e^-78. A set top bit turns up with probability 1/2.
    ASSERT_FALSE(shape.signature.empty());
    EXPECT_TRUE(
        crypto_utils::VerifySignature(manifestKey_, shape.signature, shape.message, shape.message.size()));
    EXPECT_TRUE(crypto_utils::VerifySignature(*key, shape.signature, shape.message));
    // One appended character must break each signature, which shows that the shape tests do not
    // pass by accepting everything.
    EXPECT_FALSE(crypto_utils::VerifySignature(*key, shape.signature, shape.message + "x"));
  }
}

TEST_F(CryptoUtilsVerify, PublicKeyFromDer) {
  const std::string message = "header.payload";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  // The same key with a compressed point, 59 bytes against 91. It must parse, and the manifest
  // signature must still verify under it.
  const std::vector<uint8_t> compressed = CompressedForm(manifestKey_);
  ASSERT_EQ(compressed.size(), 59u);
  std::vector<uint8_t> trailing = manifestKey_;
  trailing.push_back(0);
  // The PEM text of the private key, fed in as DER input that must be refused.
  std::string privateKey;
  {
    std::ifstream file(kKeyDir + "manifest.key.pem");
    privateKey.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    bool accepted;
    bool verifies;  // the manifest key's signature, when accepted
  };
  const Case cases[] = {
      {"manifest key", manifestKey_, true, true},
      {"another P-256 key", webappKey_, true, false},
      {"point in compressed form", compressed, true, true},
      {"truncated", std::vector<uint8_t>(manifestKey_.begin(), manifestKey_.end() - 1), false, false},
      {"cut in half", std::vector<uint8_t>(manifestKey_.begin(), manifestKey_.begin() + 45), false, false},
      {"trailing byte", trailing, false, false},
      {"empty", {}, false, false},
      {"garbage", std::vector<uint8_t>(91, 0x42), false, false},
      {"PEM text of a private key", std::vector<uint8_t>(privateKey.begin(), privateKey.end()), false, false},
      {"P-384 key", GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384")), false, false},
      {"X25519 key", GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")), false, false},
      {"Ed25519 key", GeneratedPublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const PublicKey> key = PublicKey::FromDer(c.der);
    // Acceptance must match exactly. An accepted key must hold a non-null OpenSSL key and verify
    // only the manifest key's signature.
    ASSERT_EQ(key != nullptr, c.accepted);
    if (key) {
      EXPECT_NE(key->Get(), nullptr);
      EXPECT_EQ(crypto_utils::VerifySignature(*key, signature, message), c.verifies);
      continue;
    }
    // A refused key must log FromDer's own line and none of the MOSE verification lines.
    const std::string log = LogOf([&] { PublicKey::FromDer(c.der); });
    EXPECT_NE(log.find(kNotAKey), std::string::npos) << log;
    EXPECT_EQ(log.find("MOSE Validation Error"), std::string::npos) << log;
  }
}

TEST_F(CryptoUtilsVerify, FreeFunctionsServeSeveralThreads) {
  const std::string message = "header.payload";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  // The reference digest, computed on this thread before the workers start.
  const std::vector<uint8_t> expectedDigest = crypto_utils::CalculateDigest(message, 16);
  const std::shared_ptr<const PublicKey> manifestKey = PublicKey::FromDer(manifestKey_);
  const std::shared_ptr<const PublicKey> webappKey = PublicKey::FromDer(webappKey_);
  ASSERT_TRUE(manifestKey && webappKey);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Four threads each run 25 rounds of six checks through the shared process-wide backend and both
  // parsed keys. Any wrong outcome bumps the atomic counter, which must still be 0 after every
  // thread has joined.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!crypto_utils::VerifySignature(manifestKey_, signature, message, message.size()) ||
            crypto_utils::VerifySignature(webappKey_, signature, message, message.size()) ||
            !crypto_utils::VerifySignature(*manifestKey, signature, message) ||
            crypto_utils::VerifySignature(*webappKey, signature, message) ||
            crypto_utils::VerifySignature(*manifestKey, signature, message + "x") ||
            crypto_utils::CalculateDigest(message, 16) != expectedDigest) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
