/*
 * Loads a P-256 public key for verification. The file is read through ReadInput, parsed by OpenSSL
 * as PEM or DER, and checked for the curve. The key is then written back out as DER
 * SubjectPublicKeyInfo, so the caller gets one encoding whichever form the file held.
 */
#include "PublicKeyFile.h"

#include <climits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "InputFiles.h"
#include "OpenSslEcdsa.h"

namespace mosetool {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

// Refuses every passphrase request, so that an encrypted PEM block fails instead of prompting on a terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The key of a PEM "PUBLIC KEY" block or of DER SubjectPublicKeyInfo; nullptr when `content` is neither.
crypto_utils::EvpPkeyPtr ParsePublicKey(const std::string& content) {
  // BIO_new_mem_buf takes an int length, so larger input is refused before the cast.
  if (content.size() > static_cast<size_t>(INT_MAX)) {
    return nullptr;
  }
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!bio) {
    return nullptr;
  }
  // A "-----BEGIN" marker anywhere in the content selects PEM parsing; anything else is tried as
  // DER.
  if (content.find("-----BEGIN") != std::string::npos) {
    return crypto_utils::EvpPkeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
  }
  return crypto_utils::EvpPkeyPtr(d2i_PUBKEY_bio(bio.get(), nullptr));
}

}  // namespace

bool LoadPublicKeyDer(const std::string& path, std::vector<uint8_t>& der, std::string& error) {
  std::string content;
  if (!ReadInput(path, content, error)) {
    return false;
  }
  const crypto_utils::EvpPkeyPtr key = ParsePublicKey(content);
  if (!key) {
    error =
        path + " holds no public key (DER SubjectPublicKeyInfo or PEM): " + crypto_utils::TakeOpenSslError();
    return false;
  }
  if (!crypto_utils::IsP256Key(key.get())) {
    error = path + " is not an ECDSA public key on the P-256 curve";
    return false;
  }
  unsigned char* buffer = nullptr;
  const int length = i2d_PUBKEY(key.get(), &buffer);
  // Ownership passes to `owned` at once, so the OpenSSL buffer is freed on every return, including
  // the error return.
  const std::unique_ptr<unsigned char, OpenSslFree> owned(buffer);
  if (length <= 0) {
    error = path + ": cannot encode the public key: " + crypto_utils::TakeOpenSslError();
    return false;
  }
  der.assign(buffer, buffer + length);
  return true;
}

}  // namespace mosetool
