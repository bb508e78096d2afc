/*
 * Forwards every call unchanged to the CryptoUtilsOpenSslImpl built in the constructor. Its
 * results and log lines are therefore exactly those of that implementation.
 */
#include "CryptoUtilsImpl.h"

#include "CryptoUtilsOpenSslImpl.h"

namespace crypto_utils {

// impl_ is set here and never reset, so the forwarding calls below never meet a null pointer.
CryptoUtilsImpl::CryptoUtilsImpl() : impl_(std::make_unique<CryptoUtilsOpenSslImpl>()) {}

CryptoUtilsImpl::~CryptoUtilsImpl() = default;

std::vector<uint8_t> CryptoUtilsImpl::CalculateDigest(const std::string& data, size_t length) {
  return impl_->CalculateDigest(data, length);
}

std::vector<uint8_t> CryptoUtilsImpl::CalculateDigest(const std::vector<uint8_t>& data, size_t length) {
  return impl_->CalculateDigest(data, length);
}

bool CryptoUtilsImpl::VerifySignature(const std::vector<uint8_t>& publicKey,
                                      const std::vector<uint8_t>& signature, const std::string& message,
                                      size_t messageLength) {
  // messageLength is passed on unclamped; the OpenSSL implementation applies the limit.
  return impl_->VerifySignature(publicKey, signature, message, messageLength);
}

}  // namespace crypto_utils
