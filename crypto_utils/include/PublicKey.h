// A signature verification key parsed once, for callers that check many signatures under the same key.
#ifndef CRYPTO_UTILS_PUBLIC_KEY_H
#define CRYPTO_UTILS_PUBLIC_KEY_H

#include <cstdint>
#include <memory>
#include <vector>

// OpenSSL's EVP_PKEY; declared here so that users of this header need no OpenSSL headers.
struct evp_pkey_st;

namespace crypto_utils {

// A verification key parsed once (DER SubjectPublicKeyInfo of an EC P-256 key) and shared read-only by
// any number of threads.
class PublicKey {
 public:
  // The key of `der`; nullptr and one error line when `der` is not exactly the DER SubjectPublicKeyInfo of
  // an EC key on P-256.
  static std::shared_ptr<const PublicKey> FromDer(const std::vector<uint8_t>& der);

  ~PublicKey();
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;

  // The OpenSSL key, for crypto_utils' own use; owned by this object, never modified.
  evp_pkey_st* Get() const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };

  // Takes ownership of `key`.
  explicit PublicKey(evp_pkey_st* key);

  std::unique_ptr<evp_pkey_st, KeyFree> key_;
};

}  // namespace crypto_utils

#endif
