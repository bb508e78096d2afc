// Loading the verification key for "mosetool verify".
#ifndef MOSETOOL_PUBLIC_KEY_FILE_H
#define MOSETOOL_PUBLIC_KEY_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mosetool {

// Reads a P-256 ECDSA public key (DER SubjectPublicKeyInfo or its PEM form) from `path` and returns its DER
// encoding in `der`. Returns false with a sentence in `error` when the file cannot be read or holds no such
// key.
bool LoadPublicKeyDer(const std::string& path, std::vector<uint8_t>& der, std::string& error);

}  // namespace mosetool

#endif
