#include "MoseSigner.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sstream>

#include "Base64Utils.h"
#include "DOZLogging.h"
#include "OpenSslEcdsa.h"

namespace mose_signer {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

constexpr int HALF = 32;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("MoseSigner");
  return logger;
}

// Logs `message` and hands it to the caller when asked for.
void Fail(std::string* error, const std::string& message) {
  DOZLogging::LogError(Logger().SubLog(message));
  if (error != nullptr) {
    *error = message;
  }
}

// Refuses every passphrase request, so that an encrypted PEM block fails instead of prompting on a terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

crypto_utils::EvpPkeyPtr LoadPkcs8(const std::string& keyText) {
  if (keyText.size() > static_cast<size_t>(INT_MAX)) {
    return nullptr;
  }
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
  if (!bio) {
    return nullptr;
  }
  const std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
      keyText.find("-----BEGIN") != std::string::npos
          ? PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, NoPassphrase, nullptr)
          : d2i_PKCS8_PRIV_KEY_INFO_bio(bio.get(), nullptr));
  if (!info) {
    return nullptr;
  }
  return crypto_utils::EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

// r || s of the DER signature OpenSSL makes; empty when it is not one.
std::vector<uint8_t> DerToRaw(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  const std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!signature) {
    return {};
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  std::vector<uint8_t> raw(2 * HALF);
  if (BN_bn2binpad(r, raw.data(), HALF) != HALF || BN_bn2binpad(s, raw.data() + HALF, HALF) != HALF) {
    return {};
  }
  return raw;
}

}  // namespace

std::string EncodePart(const std::string& bytes, Alphabet alphabet) {
  if (alphabet == Alphabet::kStandard) {
    return base64_utils::Base64Utils::Base64Encode(bytes);
  }
  std::string encoded = base64_utils::Base64Utils::Base64UrlEncode(bytes);
  encoded.erase(encoded.find_last_not_of('=') + 1);
  return encoded;
}

void MoseSigner::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

MoseSigner::MoseSigner(evp_pkey_st* key) : key_(key) {}

MoseSigner::~MoseSigner() = default;

std::unique_ptr<MoseSigner> MoseSigner::FromKeyFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    Fail(error, "cannot open the private key file " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  std::ostringstream content;
  content << file.rdbuf();
  std::string keyError;
  std::unique_ptr<MoseSigner> signer = FromKeyText(content.str(), &keyError);
  if (!signer && error != nullptr) {
    *error = path + ": " + keyError;
  }
  return signer;
}

std::unique_ptr<MoseSigner> MoseSigner::FromKeyText(const std::string& keyText, std::string* error) {
  crypto_utils::EvpPkeyPtr key = LoadPkcs8(keyText);
  if (!key) {
    Fail(error, "not an unencrypted PKCS#8 private key (" + crypto_utils::TakeOpenSslError() + ")");
    return nullptr;
  }
  if (!crypto_utils::IsP256Key(key.get())) {
    Fail(error, "the private key is not an ECDSA key on the P-256 curve");
    return nullptr;
  }
  return std::unique_ptr<MoseSigner>(new MoseSigner(key.release()));
}

std::vector<uint8_t> MoseSigner::SignRaw(const std::string& message, std::string* error) const {
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  const std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> context(EVP_MD_CTX_new());
  size_t derLength = 0;
  // The first EVP_DigestSign only asks for the largest signature size.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &derLength, data, message.size()) != 1) {
    Fail(error, "signing failed: " + crypto_utils::TakeOpenSslError());
    return {};
  }
  std::vector<uint8_t> der(derLength);
  if (EVP_DigestSign(context.get(), der.data(), &derLength, data, message.size()) != 1) {
    Fail(error, "signing failed: " + crypto_utils::TakeOpenSslError());
    return {};
  }
  der.resize(derLength);
  std::vector<uint8_t> raw = DerToRaw(der);
  if (raw.empty()) {
    ERR_clear_error();
    Fail(error, "the signature OpenSSL made does not fit 64 bytes");
  }
  return raw;
}

std::vector<uint8_t> MoseSigner::PublicKeyDer() const {
  unsigned char* buffer = nullptr;
  const int length = i2d_PUBKEY(key_.get(), &buffer);
  const std::unique_ptr<unsigned char, OpenSslFree> owned(buffer);
  if (length <= 0) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "cannot encode the public key: " << crypto_utils::TakeOpenSslError());
    return {};
  }
  return std::vector<uint8_t>(buffer, buffer + length);
}

std::string MoseSigner::SignWithHeaderJson(const std::string& headerJson, const std::string& payload,
                                           Alphabet alphabet, std::string* error) const {
  const std::string signedText = EncodePart(headerJson, alphabet) + "." + EncodePart(payload, alphabet);
  const std::vector<uint8_t> signature = SignRaw(signedText, error);
  if (signature.empty()) {
    return "";
  }
  return signedText + "." + EncodePart(std::string(signature.begin(), signature.end()), alphabet);
}

std::string MoseSigner::Sign(const std::string& payload, const MoseHeaderFields& fields, Alphabet alphabet,
                             std::string* error) const {
  return SignWithHeaderJson(BuildHeaderJson(fields), payload, alphabet, error);
}

std::string SignPayload(const std::string& payload, const std::string& keyPath, const std::string& kid,
                        const std::string& ts) {
  const std::unique_ptr<MoseSigner> signer = MoseSigner::FromKeyFile(keyPath);
  if (!signer) {
    return "";
  }
  MoseHeaderFields fields;
  fields.kid = kid;
  fields.ts = ts;
  return signer->Sign(payload, fields);
}

}  // namespace mose_signer
