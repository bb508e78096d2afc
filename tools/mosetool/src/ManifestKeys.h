// The daemon's built-in manifest verification keys (PlenarConstants), chosen by a manifest's "kid" exactly as
// the daemon chooses them, for "mosetool verify --builtin" and "mosetool check".
#ifndef MOSETOOL_MANIFEST_KEYS_H
#define MOSETOOL_MANIFEST_KEYS_H

#include <cstdint>
#include <string>
#include <vector>

namespace mosetool {

// "" with the key in `der` when the header's "kid" names a built-in key; otherwise why the daemon rejects
// the manifest without a signature check.
std::string FindBuiltInKey(const std::string& headerJson, std::vector<uint8_t>& der, std::string& kid);

// The identifiers of the built-in keys, e.g. "plenar.dev.k1, plenar.dev.webapp".
std::string BuiltInKeyNames();

}  // namespace mosetool

#endif
