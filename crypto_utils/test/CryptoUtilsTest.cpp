#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CryptoUtils.h"
#include "CryptoUtilsBotanImpl.h"
#include "CryptoUtilsImpl.h"
#include "DOZLogging.h"
#include "EcdsaSignatureFormat.h"
#include "MoseSigner.h"

namespace {

const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

// Runs `body` in a fresh process with logging at verbose level and returns what it logged.
std::string LogOf(const std::function<void()>& body) {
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
  crypto_utils::CryptoUtilsBotanImpl botan;
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
    EXPECT_EQ(Hex(crypto_utils::CalculateDigest(c.data, c.length)), c.hex);
    EXPECT_EQ(Hex(crypto_utils::CalculateDigest(bytes, c.length)), c.hex);
    EXPECT_EQ(Hex(impl.CalculateDigest(c.data, c.length)), c.hex);
    EXPECT_EQ(Hex(botan.CalculateDigest(bytes, c.length)), c.hex);
  }
}

TEST(CryptoUtilsDigest, OverlongLengthIsLogged) {
  const std::string log = LogOf([] { crypto_utils::CalculateDigest("abc", 33); });
  EXPECT_NE(log.find("error CryptoUtils: Digest length 33 exceeds 32 bytes, using 32\n"), std::string::npos)
      << log;
}

class CryptoUtilsVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    signer_ = mose_signer::MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem");
    ASSERT_TRUE(signer_);
    manifestKey_ = ReadBytes(kKeyDir + "manifest.pub.der");
    webappKey_ = ReadBytes(kKeyDir + "webapp.pub.der");
    ASSERT_EQ(manifestKey_.size(), 91u);
  }

  std::unique_ptr<mose_signer::MoseSigner> signer_;
  std::vector<uint8_t> manifestKey_;
  std::vector<uint8_t> webappKey_;
};

constexpr char kFailed[] = "error MOSE Validation Error: Signature verification FAILED!\n";
constexpr char kException[] = "error MOSE Validation Error: Exception when verifying the Signature\n";
constexpr char kSuccess[] = "verbose Signature Validation success with Botan\n";

TEST_F(CryptoUtilsVerify, Outcomes) {
  const std::string message = "eyJhbGciOiJFUzI1NiJ9.cGF5bG9hZA";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  ASSERT_EQ(signature.size(), 64u);
  const std::vector<uint8_t> prefixSignature = signer_->SignRaw(message.substr(0, 20));
  std::vector<uint8_t> flipped = signature;
  flipped[10] ^= 0x01;
  const std::vector<uint8_t> shortSignature(signature.begin(), signature.end() - 1);
  std::vector<uint8_t> longSignature = signature;
  longSignature.push_back(0);
  const std::vector<uint8_t> derSignature = mose_signer::RawSignatureToDer(signature);
  const std::vector<uint8_t> truncatedKey(manifestKey_.begin(), manifestKey_.end() - 1);
  std::string tampered = message;
  tampered[25] = 'X';

  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> signature;
    std::string message;
    size_t length;
    bool valid;
    const char* log;
  };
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
      {"empty key", {}, signature, message, message.size(), false, kException},
      {"truncated key", truncatedKey, signature, message, message.size(), false, kException},
      {"garbage key", std::vector<uint8_t>(91, 0x42), signature, message, message.size(), false, kException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crypto_utils::VerifySignature(c.key, c.signature, c.message, c.length), c.valid);
    const std::string log =
        LogOf([&] { crypto_utils::VerifySignature(c.key, c.signature, c.message, c.length); });
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(CryptoUtilsVerify, ImplementationsAgree) {
  const std::string message = "header.payload";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  std::unique_ptr<crypto_utils::CryptoUtilsIf> impls[] = {
      std::make_unique<crypto_utils::CryptoUtilsImpl>(),
      std::make_unique<crypto_utils::CryptoUtilsBotanImpl>()};
  for (auto& impl : impls) {
    EXPECT_TRUE(impl->VerifySignature(manifestKey_, signature, message, message.size()));
    EXPECT_FALSE(impl->VerifySignature(webappKey_, signature, message, message.size()));
  }
}

TEST_F(CryptoUtilsVerify, FreeFunctionsServeSeveralThreads) {
  const std::string message = "header.payload";
  const std::vector<uint8_t> signature = signer_->SignRaw(message);
  const std::vector<uint8_t> expectedDigest = crypto_utils::CalculateDigest(message, 16);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!crypto_utils::VerifySignature(manifestKey_, signature, message, message.size()) ||
            crypto_utils::VerifySignature(webappKey_, signature, message, message.size()) ||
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
