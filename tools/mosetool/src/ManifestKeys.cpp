/*
 * Picks the daemon's built-in verification key by the "kid" member of a manifest header, and lists
 * the known identifiers for messages.
 */
#include "ManifestKeys.h"

#include "ManifestParser.h"
#include "PlenarConstants.h"

namespace mosetool {

std::string FindBuiltInKey(const std::string& headerJson, std::vector<uint8_t>& der, std::string& kid) {
  kid = plenar::ReadManifestKid(headerJson);
  if (kid.empty()) {
    return "the header has no \"kid\"; the daemon verifies a manifest only under the built-in key its "
           "\"kid\" "
           "names (" +
           BuiltInKeyNames() + ")";
  }
  // The lookup is by exact identifier; on either failure `der` is left as the caller passed it.
  const auto key = plenar::MANIFEST_VERIFICATION_KEY_MAP.find(kid);
  if (key == plenar::MANIFEST_VERIFICATION_KEY_MAP.end()) {
    return "the header's \"kid\" \"" + kid + "\" names no built-in key (" + BuiltInKeyNames() + ")";
  }
  der = key->second;
  return "";
}

std::string BuiltInKeyNames() {
  std::string names;
  for (const auto& entry : plenar::MANIFEST_VERIFICATION_KEY_MAP) {
    names += (names.empty() ? "" : ", ") + entry.first;
  }
  return names;
}

}  // namespace mosetool
