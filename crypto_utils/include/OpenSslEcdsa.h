// The OpenSSL 3 calls behind PublicKey and CryptoUtilsOpenSslImpl: SHA-256, parsing a P-256 public key and
// checking a 64-byte r || s signature; the signing tools share the key test and the error text. Nothing
// here logs. Every function is stateless apart from the SHA-256 method fetched once per process, so any
// thread may call them.
#ifndef CRYPTO_UTILS_OPEN_SSL_ECDSA_H
#define CRYPTO_UTILS_OPEN_SSL_ECDSA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace crypto_utils {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// SHA-256 of OpenSSL's default provider, fetched on first use and kept for the process; nullptr when the
// library cannot provide it.
const EVP_MD* Sha256();

// Whether `key` is an EC key on P-256 (named curve; explicit parameters are refused).
bool IsP256Key(const EVP_PKEY* key);

// The reason of the first error OpenSSL queued on this thread; leaves the queue empty.
std::string TakeOpenSslError();

// The key of `der` when it is exactly one DER SubjectPublicKeyInfo of an EC key on P-256; nullptr otherwise.
EvpPkeyPtr ParseP256PublicKey(const std::vector<uint8_t>& der);

enum class Verdict {
  kValid,
  kInvalid,  // not a valid signature: wrong length, r or s out of range, wrong key or message
  kFailure,  // the library could not carry out the check
};

// ECDSA with SHA-256 of `size` bytes at `data` under `key`; `signature` is r then s, 32 bytes each,
// big-endian. Leaves the calling thread's OpenSSL error queue empty.
Verdict VerifyP256(EVP_PKEY* key, const std::vector<uint8_t>& signature, const void* data, size_t size);

}  // namespace crypto_utils

#endif
