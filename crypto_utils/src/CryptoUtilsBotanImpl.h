// CryptoUtilsIf over the Botan 2 library. Stateless; any thread may call it. Library exceptions are caught
// and reported as failures.
#ifndef CRYPTO_UTILS_CRYPTO_UTILS_BOTAN_IMPL_H
#define CRYPTO_UTILS_CRYPTO_UTILS_BOTAN_IMPL_H

#include "CryptoUtilsIf.h"

namespace crypto_utils {

class CryptoUtilsBotanImpl : public CryptoUtilsIf {
 public:
  CryptoUtilsBotanImpl() = default;
  ~CryptoUtilsBotanImpl() override = default;

  std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length) override;
  std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length) override;
  bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                       const std::string& message, size_t messageLength) override;
};

}  // namespace crypto_utils

#endif
