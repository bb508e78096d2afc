#include "OpenSslEcdsa.h"

#include <climits>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <string_view>

namespace crypto_utils {

namespace {

constexpr size_t HALF = 32;
// A DER SEQUENCE of two INTEGERs of at most 33 bytes each.
constexpr int MAX_DER_SIGNATURE = 72;

struct EvpMdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

// The DER form of a 64-byte r || s, which is what OpenSSL verifies, in `der`; its length, 0 on failure.
int EncodeDer(const std::vector<uint8_t>& signature, unsigned char (&der)[MAX_DER_SIGNATURE]) {
  std::unique_ptr<BIGNUM, BignumFree> r(BN_bin2bn(signature.data(), HALF, nullptr));
  std::unique_ptr<BIGNUM, BignumFree> s(BN_bin2bn(signature.data() + HALF, HALF, nullptr));
  const std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return 0;
  }
  // From here on the signature owns both numbers.
  r.release();
  s.release();
  const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0 || length > MAX_DER_SIGNATURE) {
    return 0;
  }
  unsigned char* out = der;
  return i2d_ECDSA_SIG(sig.get(), &out);
}

}  // namespace

bool IsP256Key(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) {
    return false;
  }
  char name[64];
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof(name), &length) != 1) {
    return false;  // also a curve given by explicit parameters
  }
  return std::string_view(name, length) == SN_X9_62_prime256v1;
}

std::string TakeOpenSslError() {
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  ERR_clear_error();
  return reason != nullptr ? reason : "no reason given";
}

const EVP_MD* Sha256() {
  static const std::unique_ptr<EVP_MD, EvpMdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

EvpPkeyPtr ParseP256PublicKey(const std::vector<uint8_t>& der) {
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) {
    return nullptr;
  }
  const unsigned char* cursor = der.data();
  EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key || cursor != der.data() + der.size() || !IsP256Key(key.get())) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

Verdict VerifyP256(EVP_PKEY* key, const std::vector<uint8_t>& signature, const void* data, size_t size) {
  if (signature.size() != 2 * HALF) {
    return Verdict::kInvalid;
  }
  unsigned char der[MAX_DER_SIGNATURE];
  const int derLength = EncodeDer(signature, der);
  const EVP_MD* md = Sha256();
  const std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> context(EVP_MD_CTX_new());
  if (derLength <= 0 || md == nullptr || key == nullptr || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) != 1) {
    ERR_clear_error();
    return Verdict::kFailure;
  }
  // 0 is a signature that does not verify, r or s zero or not below the group order included; below 0 is
  // a failure of the library, since the DER text is our own and well-formed.
  const int result = EVP_DigestVerify(context.get(), der, static_cast<size_t>(derLength),
                                      static_cast<const unsigned char*>(data), size);
  if (result == 1) {
    return Verdict::kValid;
  }
  ERR_clear_error();
  return result == 0 ? Verdict::kInvalid : Verdict::kFailure;
}

}  // namespace crypto_utils
