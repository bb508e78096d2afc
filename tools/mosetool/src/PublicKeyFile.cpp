#include "PublicKeyFile.h"

#include <climits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string_view>

#include "InputFiles.h"

namespace mosetool {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

// Refuses every passphrase request, so that an encrypted PEM block fails instead of prompting on a terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The key of a PEM "PUBLIC KEY" block or of DER SubjectPublicKeyInfo; nullptr when `content` is neither.
std::unique_ptr<EVP_PKEY, EvpPkeyFree> ParsePublicKey(const std::string& content) {
  if (content.size() > static_cast<size_t>(INT_MAX)) {
    return nullptr;
  }
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!bio) {
    return nullptr;
  }
  if (content.find("-----BEGIN") != std::string::npos) {
    return std::unique_ptr<EVP_PKEY, EvpPkeyFree>(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
  }
  return std::unique_ptr<EVP_PKEY, EvpPkeyFree>(d2i_PUBKEY_bio(bio.get(), nullptr));
}

bool IsP256Ecdsa(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) {
    return false;
  }
  char name[64];
  size_t length = 0;
  return EVP_PKEY_get_group_name(key, name, sizeof(name), &length) == 1 &&
         std::string_view(name, length) == SN_X9_62_prime256v1;
}

// The reason of the first error OpenSSL queued on this thread; leaves the queue empty.
std::string TakeOpenSslError() {
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  ERR_clear_error();
  return reason != nullptr ? reason : "no reason given";
}

}  // namespace

bool LoadPublicKeyDer(const std::string& path, std::vector<uint8_t>& der, std::string& error) {
  std::string content;
  if (!ReadInput(path, content, error)) {
    return false;
  }
  const std::unique_ptr<EVP_PKEY, EvpPkeyFree> key = ParsePublicKey(content);
  if (!key) {
    error = path + " holds no public key (DER SubjectPublicKeyInfo or PEM): " + TakeOpenSslError();
    return false;
  }
  if (!IsP256Ecdsa(key.get())) {
    error = path + " is not an ECDSA public key on the P-256 curve";
    return false;
  }
  unsigned char* buffer = nullptr;
  const int length = i2d_PUBKEY(key.get(), &buffer);
  const std::unique_ptr<unsigned char, OpenSslFree> owned(buffer);
  if (length <= 0) {
    error = path + ": cannot encode the public key: " + TakeOpenSslError();
    return false;
  }
  der.assign(buffer, buffer + length);
  return true;
}

}  // namespace mosetool
