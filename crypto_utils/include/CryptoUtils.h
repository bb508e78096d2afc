// Process-wide digest and signature functions. They share one CryptoUtilsImpl, created on first use
// (thread-safe) and destroyed at exit; any thread may call them. See CryptoUtilsIf for the contracts.
// Callers that check many signatures under one key parse it once (PublicKey) and use the overload.
#ifndef CRYPTO_UTILS_CRYPTO_UTILS_H
#define CRYPTO_UTILS_CRYPTO_UTILS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PublicKey.h"

namespace crypto_utils {

// The first `length` bytes of SHA-256(data): 16 for manifest digests, 32 for storage digests.
std::vector<uint8_t> CalculateDigest(const std::string& data, size_t length);
std::vector<uint8_t> CalculateDigest(const std::vector<uint8_t>& data, size_t length);

// ECDSA P-256 / SHA-256 check of a 64-byte r || s signature over the first `messageLength` characters of
// `message` under a DER SubjectPublicKeyInfo key.
bool VerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                     const std::string& message, size_t messageLength);

// Same check and same log lines as the byte-key VerifySignature, under a key parsed once; `message` is the
// whole signed text.
bool VerifySignature(const PublicKey& publicKey, const std::vector<uint8_t>& signature,
                     std::string_view message);

}  // namespace crypto_utils

#endif
