/*
 * Builds a PublicKey from DER through ParseP256PublicKey and logs one line when the key is
 * refused. KeyFree's body lives here, so the header needs no OpenSSL declarations.
 */
#include "PublicKey.h"

#include "DOZLogging.h"
#include "OpenSslEcdsa.h"

namespace crypto_utils {

void PublicKey::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

PublicKey::PublicKey(evp_pkey_st* key) : key_(key) {}

PublicKey::~PublicKey() = default;

std::shared_ptr<const PublicKey> PublicKey::FromDer(const std::vector<uint8_t>& der) {
  EvpPkeyPtr key = ParseP256PublicKey(der);
  if (!key) {
    doz_logging::DOZLogging::LogError("Public key is not a DER P-256 key");
    return nullptr;
  }
  // release hands the key to the PublicKey. make_shared could not reach the private constructor,
  // hence the plain new.
  return std::shared_ptr<const PublicKey>(new PublicKey(key.release()));
}

evp_pkey_st* PublicKey::Get() const { return key_.get(); }

}  // namespace crypto_utils
