#include "MoseSigner.h"

#include <botan/auto_rng.h>
#include <botan/data_src.h>
#include <botan/ec_group.h>
#include <botan/ecc_key.h>
#include <botan/pk_keys.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "Base64Utils.h"
#include "DOZLogging.h"

namespace mose_signer {

namespace {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;

constexpr size_t SIGNATURE_LENGTH = 64;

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

bool IsP256Ecdsa(const Botan::Private_Key& key) {
  if (key.algo_name() != "ECDSA") {
    return false;
  }
  const auto* ecKey = dynamic_cast<const Botan::EC_PublicKey*>(&key);
  return ecKey != nullptr && ecKey->domain() == Botan::EC_Group("secp256r1");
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

MoseSigner::MoseSigner(std::unique_ptr<Botan::Private_Key> key) : key_(std::move(key)) {}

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
  std::unique_ptr<Botan::Private_Key> key;
  try {
    Botan::DataSource_Memory source(keyText);
    key = Botan::PKCS8::load_key(source);
  } catch (const std::exception& e) {
    Fail(error, std::string("not an unencrypted PKCS#8 private key (") + e.what() + ")");
    return nullptr;
  }
  if (!key || !IsP256Ecdsa(*key)) {
    Fail(error, "the private key is not an ECDSA key on the P-256 curve");
    return nullptr;
  }
  return std::unique_ptr<MoseSigner>(new MoseSigner(std::move(key)));
}

std::vector<uint8_t> MoseSigner::SignRaw(const std::string& message, std::string* error) const {
  try {
    Botan::AutoSeeded_RNG rng;
    Botan::PK_Signer signer(*key_, rng, "EMSA1(SHA-256)", Botan::IEEE_1363);
    std::vector<uint8_t> signature =
        signer.sign_message(reinterpret_cast<const uint8_t*>(message.data()), message.size(), rng);
    if (signature.size() != SIGNATURE_LENGTH) {
      Fail(error, "the signature has " + std::to_string(signature.size()) + " bytes instead of 64");
      return {};
    }
    return signature;
  } catch (const std::exception& e) {
    Fail(error, std::string("signing failed: ") + e.what());
    return {};
  }
}

std::vector<uint8_t> MoseSigner::PublicKeyDer() const {
  try {
    return Botan::X509::BER_encode(*key_);
  } catch (const std::exception& e) {
    DOZLogging::LogError(Logger().SubEntry() << "cannot encode the public key: " << e.what());
    return {};
  }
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
