#include "PublicKeyFile.h"

#include <botan/data_src.h>
#include <botan/ec_group.h>
#include <botan/ecc_key.h>
#include <botan/pk_keys.h>
#include <botan/x509_key.h>
#include <exception>
#include <memory>

#include "InputFiles.h"

namespace mosetool {

bool LoadPublicKeyDer(const std::string& path, std::vector<uint8_t>& der, std::string& error) {
  std::string content;
  if (!ReadInput(path, content, error)) {
    return false;
  }
  std::unique_ptr<Botan::Public_Key> key;
  try {
    Botan::DataSource_Memory source(content);
    key.reset(Botan::X509::load_key(source));
  } catch (const std::exception& e) {
    error = path + " holds no public key (DER SubjectPublicKeyInfo or PEM): " + e.what();
    return false;
  }
  const auto* ecKey = dynamic_cast<const Botan::EC_PublicKey*>(key.get());
  if (key == nullptr || key->algo_name() != "ECDSA" || ecKey == nullptr ||
      ecKey->domain() != Botan::EC_Group("secp256r1")) {
    error = path + " is not an ECDSA public key on the P-256 curve";
    return false;
  }
  try {
    der = Botan::X509::BER_encode(*key);
  } catch (const std::exception& e) {
    error = path + ": cannot encode the public key: " + e.what();
    return false;
  }
  return true;
}

}  // namespace mosetool
