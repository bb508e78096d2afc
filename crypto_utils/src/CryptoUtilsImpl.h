// CryptoUtilsIf that forwards every call to the OpenSSL implementation it owns.
#ifndef CRYPTO_UTILS_CRYPTO_UTILS_IMPL_H
#define CRYPTO_UTILS_CRYPTO_UTILS_IMPL_H

#include <memory>

#include "CryptoUtilsIf.h"

namespace crypto_utils {

// Holds its implementation through the interface pointer, so the OpenSSL type is named only in the
// .cpp. It is non-copyable because it owns impl_ outright.
class CryptoUtilsImpl : public CryptoUtilsIf {
 public:
  CryptoUtilsImpl();
  ~CryptoUtilsImpl() override;
  CryptoUtilsImpl(const CryptoUtilsImpl&) = delete;
  CryptoUtilsImpl& operator=(const CryptoUtilsImpl&) = delete;

  std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length) override;
  std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length) override;
  bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                       const std::string& message, size_t messageLength) override;

 private:
  // Owned. It is created by the constructor and destroyed with this object; every method
  // dereferences it.
  std::unique_ptr<CryptoUtilsIf> impl_;
};

}  // namespace crypto_utils

#endif
