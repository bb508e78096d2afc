// Makes signed containers: base64 header "." base64 payload "." base64 of a 64-byte ECDSA P-256 signature
// (r then s, SHA-256) over the text before the second ".". Used by mosetool and by tests that need signed
// fixtures at run time. Errors are returned (empty result plus a message); nothing throws.
// A MoseSigner is immutable after loading; any thread may use it.
#ifndef MOSE_SIGNER_MOSE_SIGNER_H
#define MOSE_SIGNER_MOSE_SIGNER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MoseHeader.h"

// OpenSSL's EVP_PKEY; declared here so that users of this header need no OpenSSL headers.
struct evp_pkey_st;

namespace mose_signer {

enum class Alphabet {
  kUrlSafe,   // "-" and "_", no "=" padding (the default of the tools)
  kStandard,  // "+" and "/", "=" padding to a multiple of four characters
};

// One part of a container in the chosen alphabet.
std::string EncodePart(const std::string& bytes, Alphabet alphabet);

class MoseSigner {
 public:
  // Loads an unencrypted PKCS#8 private key (PEM or DER) that must be an ECDSA key on P-256. Returns
  // nullptr on failure and, when `error` is given, a sentence saying why.
  static std::unique_ptr<MoseSigner> FromKeyFile(const std::string& path, std::string* error = nullptr);
  static std::unique_ptr<MoseSigner> FromKeyText(const std::string& keyText, std::string* error = nullptr);

  ~MoseSigner();
  MoseSigner(const MoseSigner&) = delete;
  MoseSigner& operator=(const MoseSigner&) = delete;

  // Container over `payload` with a header built from `fields`. "" (and `error`) on failure.
  std::string Sign(const std::string& payload, const MoseHeaderFields& fields,
                   Alphabet alphabet = Alphabet::kUrlSafe, std::string* error = nullptr) const;
  // Container whose header part is `headerJson` exactly as given (for headers the builder does not make,
  // such as repeated members).
  std::string SignWithHeaderJson(const std::string& headerJson, const std::string& payload,
                                 Alphabet alphabet = Alphabet::kUrlSafe, std::string* error = nullptr) const;
  // 64-byte r || s signature of `message`; empty (and `error`) on failure.
  std::vector<uint8_t> SignRaw(const std::string& message, std::string* error = nullptr) const;
  // DER SubjectPublicKeyInfo of the key's public half (91 bytes).
  std::vector<uint8_t> PublicKeyDer() const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };

  // Takes ownership of `key`.
  explicit MoseSigner(evp_pkey_st* key);

  std::unique_ptr<evp_pkey_st, KeyFree> key_;
};

// One call for fixtures: the container of `payload` signed with the PKCS#8 PEM key at `keyPath`, header
// {"alg":"ES256","kid":kid,"ts":ts} (empty kid or ts left out), URL-safe alphabet. "" on failure.
std::string SignPayload(const std::string& payload, const std::string& keyPath, const std::string& kid,
                        const std::string& ts);

}  // namespace mose_signer

#endif
