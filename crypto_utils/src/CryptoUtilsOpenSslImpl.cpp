/*
 * Implements both digests and both signature checks over the OpenSslEcdsa helpers. The byte-key
 * path parses the key on every call, while the parsed-key path reuses a PublicKey. Both hand
 * VerifyP256's Verdict to Report, so they log alike.
 */
#include "CryptoUtilsOpenSslImpl.h"

#include <algorithm>
#include <openssl/err.h>

#include "DOZLogging.h"
#include "OpenSslEcdsa.h"

namespace crypto_utils {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

constexpr size_t SHA256_LENGTH = 32;

const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("CryptoUtils");
  return logger;
}

std::vector<uint8_t> Sha256Prefix(const void* data, size_t size, size_t length) {
  if (length == 0) {
    return {};
  }
  if (length > SHA256_LENGTH) {
    // A longer prefix than the digest does not exist; hand out the whole digest rather than read past it.
    DOZLogging::LogError(Logger().SubEntry()
                         << "Digest length " << static_cast<long>(length) << " exceeds 32 bytes, using 32");
    length = SHA256_LENGTH;
  }
  // Fetched once per process. It is null when no SHA-256 is available, which counts as a failure
  // below.
  const EVP_MD* md = Sha256();
  // The full 32 bytes are always computed and then resized to length, so 16 keeps the first half.
  std::vector<uint8_t> digest(SHA256_LENGTH);
  unsigned int digestLength = 0;
  if (md == nullptr || EVP_Digest(data, size, digest.data(), &digestLength, md, nullptr) != 1 ||
      digestLength != SHA256_LENGTH) {
    // Empties this thread's OpenSSL error queue so that later calls do not find stale errors.
    ERR_clear_error();
    DOZLogging::LogError(Logger().SubLog("SHA-256 calculation failed"));
    return {};
  }
  digest.resize(length);
  return digest;
}

// Maps a Verdict to the result and its single log line. The verbose line is built only when
// verbose logging is on. kFailure, like any value outside the enum, falls out of the switch to the
// exception line.
bool Report(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid:
      if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
        DOZLogging::LogVerbose("Signature Validation success with OpenSSL");
      }
      return true;
    case Verdict::kInvalid:
      DOZLogging::LogError("MOSE Validation Error: Signature verification FAILED!");
      return false;
    case Verdict::kFailure:
      break;
  }
  DOZLogging::LogError("MOSE Validation Error: Exception when verifying the Signature");
  return false;
}

}  // namespace

std::vector<uint8_t> CryptoUtilsOpenSslImpl::CalculateDigest(const std::string& data, size_t length) {
  return Sha256Prefix(data.data(), data.size(), length);
}

std::vector<uint8_t> CryptoUtilsOpenSslImpl::CalculateDigest(const std::vector<uint8_t>& data,
                                                             size_t length) {
  return Sha256Prefix(data.data(), data.size(), length);
}

bool CryptoUtilsOpenSslImpl::VerifySignature(const std::vector<uint8_t>& publicKey,
                                             const std::vector<uint8_t>& signature,
                                             const std::string& message, size_t messageLength) {
  const EvpPkeyPtr key = ParseP256PublicKey(publicKey);
  // A key that does not parse, or is not on P-256, is reported as kFailure, so it logs the
  // exception line rather than the FAILED line.
  if (!key) {
    return Report(Verdict::kFailure);
  }
  return Report(VerifyP256(key.get(), signature, message.data(), std::min(messageLength, message.size())));
}

bool CryptoUtilsOpenSslImpl::VerifyWithKey(const PublicKey& publicKey, const std::vector<uint8_t>& signature,
                                           std::string_view message) {
  // There is no length to clamp here, because the string_view is the whole signed text.
  return Report(VerifyP256(publicKey.Get(), signature, message.data(), message.size()));
}

}  // namespace crypto_utils
