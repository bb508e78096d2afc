// CryptoUtilsIf over OpenSSL 3 libcrypto. Stateless; any thread may call it.
#ifndef CRYPTO_UTILS_CRYPTO_UTILS_OPEN_SSL_IMPL_H
#define CRYPTO_UTILS_CRYPTO_UTILS_OPEN_SSL_IMPL_H

#include <string_view>

#include "CryptoUtilsIf.h"
#include "PublicKey.h"

namespace crypto_utils {

class CryptoUtilsOpenSslImpl : public CryptoUtilsIf {
 public:
  CryptoUtilsOpenSslImpl() = default;
  ~CryptoUtilsOpenSslImpl() override = default;

  std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length) override;
  std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length) override;
  // Parses `publicKey` on every call; a key that is not an EC P-256 key counts as malformed.
  bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                       const std::string& message, size_t messageLength) override;

  // The check and log lines of VerifySignature under a key parsed once; `message` is the whole signed text.
  static bool VerifyWithKey(const PublicKey& publicKey, const std::vector<uint8_t>& signature,
                            std::string_view message);
};

}  // namespace crypto_utils

#endif
