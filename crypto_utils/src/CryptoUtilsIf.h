// Digest and signature primitives of the signed containers and of the persistent storage: SHA-256 and
// ECDSA P-256 verification of fixed-length (r || s) signatures.
#ifndef CRYPTO_UTILS_CRYPTO_UTILS_IF_H
#define CRYPTO_UTILS_CRYPTO_UTILS_IF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crypto_utils {

class CryptoUtilsIf {
 public:
  virtual ~CryptoUtilsIf() = default;

  // The first `length` bytes (at most 32; 0 gives an empty vector) of SHA-256 over `data`. An empty vector
  // and an error line on a library failure.
  virtual std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length) = 0;
  virtual std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length) = 0;

  // True when `signature` (64 bytes, r then s, big-endian) is a valid ECDSA signature with SHA-256 of the
  // first `messageLength` characters of `message` (all of it when shorter) under `publicKey`, the DER
  // encoding of a SubjectPublicKeyInfo. False and one error line otherwise, also for a malformed key or one
  // that is not an EC key on P-256.
  virtual bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                               const std::string& message, size_t messageLength) = 0;
};

}  // namespace crypto_utils

#endif
