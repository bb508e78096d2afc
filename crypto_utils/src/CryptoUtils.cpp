/*
 * Sends the digest calls and the byte-key check through one interface-typed backend. The overload
 * that takes a parsed PublicKey goes straight to the OpenSSL implementation's static VerifyWithKey
 * and never touches that backend.
 */
#include "CryptoUtils.h"

#include "CryptoUtilsImpl.h"
#include "CryptoUtilsOpenSslImpl.h"

namespace crypto_utils {

namespace {

CryptoUtilsIf& Backend() {
  // A function-local static, so the first call of any of the three functions below builds it, and
  // every later call on any thread reuses it.
  static CryptoUtilsImpl backend;
  return backend;
}

}  // namespace

std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length) {
  return Backend().CalculateDigest(data, length);
}

std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length) {
  return Backend().CalculateDigest(data, length);
}

bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                     const std::string& message, size_t messageLength) {
  return Backend().VerifySignature(publicKey, signature, message, messageLength);
}

bool VerifySignature(const PublicKey& publicKey, const std::vector<uint8_t>& signature,
                     std::string_view message) {
  return CryptoUtilsOpenSslImpl::VerifyWithKey(publicKey, signature, message);
}

}  // namespace crypto_utils
