// The verification keys plenarctl eval and test check manifests with when --keys names them instead of
// the built-in ones.
#ifndef PLENARCTL_KEY_FILES_H
#define PLENARCTL_KEY_FILES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plenarctl {

// Verification keys as DER SubjectPublicKeyInfo, by the key identifier ("kid") a manifest names.
using KeyMap = std::map<std::string, std::vector<uint8_t>>;

// The keys of a --keys value: a comma-separated list of items, each
//   KID=FILE   the key in FILE verifies manifests whose "kid" is KID;
//   FILE       a file named KID.pub.der or KID.pub.pem: the key of KID;
//   DIR        every *.pub.der and *.pub.pem file in DIR as above, except that manifest.pub.* and
//              webapp.pub.* (the layout of keys/dev and its make-keys) take the manifest and web-application
//              key identifiers of this build, and alias-collection.pub.* (not a manifest key) is skipped.
// A key file holds one P-256 public key, DER or PEM. False with `error` for a file that cannot be read or
// holds no such key, a key identifier given twice, or a list that yields no key.
bool ReadKeys(const std::string& list, KeyMap& keys, std::string& error);

}  // namespace plenarctl

#endif
