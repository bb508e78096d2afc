/*
 * Implements the digest and signature checks with Botan. Both digest overloads pass raw bytes to
 * one helper, which creates a SHA-256 object per call and keeps the requested prefix. Verification
 * loads the X.509 key and checks a fixed-length r || s signature with EMSA1(SHA-256) over the
 * clamped message. It turns any thrown exception into false with one error line.
 */
#include "CryptoUtilsBotanImpl.h"

#include <algorithm>
#include <botan/hash.h>
#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#include <exception>
#include <memory>

#include "DOZLogging.h"

namespace crypto_utils {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

constexpr size_t SHA256_LENGTH = 32;

const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("CryptoUtils");
  return logger;
}

// Length 0 returns before any hashing is done. Length 16 keeps the first 16 of the 32 digest
// bytes.
std::vector<uint8_t> Sha256Prefix(const uint8_t* data, size_t size, size_t length) {
  if (length == 0) {
    return {};
  }
  if (length > SHA256_LENGTH) {
    // A longer prefix than the digest does not exist; hand out the whole digest rather than read past it.
    DOZLogging::LogError(Logger().SubEntry()
                         << "Digest length " << static_cast<long>(length) << " exceeds 32 bytes, using 32");
    length = SHA256_LENGTH;
  }
  try {
    std::unique_ptr<Botan::HashFunction> hash = Botan::HashFunction::create("SHA-256");
    // create returns null rather than throwing when the algorithm is not available, so that case
    // is checked apart from the catch below.
    if (!hash) {
      DOZLogging::LogError(Logger().SubLog("SHA-256 is not available"));
      return {};
    }
    hash->update(data, size);
    const Botan::secure_vector<uint8_t> digest = hash->final();
    // length is at most 32 here, so the slice stays inside the 32-byte digest.
    return std::vector<uint8_t>(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(length));
  } catch (const std::exception& e) {
    DOZLogging::LogError(Logger().SubEntry() << "Exception when calculating the digest: " << e.what());
    return {};
  }
}

}  // namespace

std::vector<uint8_t> CryptoUtilsBotanImpl::CalculateDigest(const std::string& data, size_t length) {
  return Sha256Prefix(reinterpret_cast<const uint8_t*>(data.data()), data.size(), length);
}

std::vector<uint8_t> CryptoUtilsBotanImpl::CalculateDigest(const std::vector<uint8_t>& data, size_t length) {
  return Sha256Prefix(data.data(), data.size(), length);
}

bool CryptoUtilsBotanImpl::VerifySignature(const std::vector<uint8_t>& publicKey,
                                           const std::vector<uint8_t>& signature, const std::string& message,
                                           size_t messageLength) {
  bool valid = false;
  try {
    // load_key throws on malformed DER, and the catch below turns that into the exception line.
    const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(publicKey));
    // IEEE_1363 reads the signature as fixed-length r || s, which is 64 bytes for P-256, not DER.
    Botan::PK_Verifier verifier(*key, "EMSA1(SHA-256)", Botan::IEEE_1363);
    verifier.update(reinterpret_cast<const uint8_t*>(message.data()),
                    std::min(messageLength, message.size()));
    valid = verifier.check_signature(signature);
  } catch (...) {
    DOZLogging::LogError("MOSE Validation Error: Exception when verifying the Signature");
    return false;
  }
  if (!valid) {
    DOZLogging::LogError("MOSE Validation Error: Signature verification FAILED!");
    return false;
  }
  DOZLogging::LogVerbose("Signature Validation success with Botan");
  return true;
}

}  // namespace crypto_utils
