// Loads the signed static alias collection into an alias list: verifies the container under the built-in
// collection key, then interprets its text payload line by line (default domain, static aliases and the
// triples authorised to register aliases at run time). Created for the start-up load and discarded.
#ifndef NOMENT_STATIC_COLLECTION_H
#define NOMENT_STATIC_COLLECTION_H

#include <memory>
#include <string>
#include <vector>

#include "AliasList.h"

namespace noment {

// DER SubjectPublicKeyInfo (P-256, 91 bytes) that verifies the static collection file; fixed at build time.
extern const std::vector<unsigned char> CONFIGURATION_FILE_VERIFICATION_PUBLIC_KEY;

class StaticCollection {
 public:
  explicit StaticCollection(std::shared_ptr<AliasList> list);

  // Loads the collection file at the system path `path` (resolved below BRIMOR_ROOT). A missing,
  // unreadable or empty file loads nothing and succeeds. False when the signature does not verify or the
  // payload sets the default domain more than once.
  bool UpdateFromFile(const std::string& path);

  // Interprets a payload. Invalid lines are logged with their number and skipped; false only when a
  // second default-domain line found a default already set.
  bool Update(const std::string& text) const;

  // Parses "PID,UID,GID" (an empty field is -1). False, with `pid`, `uid` and `gid` unspecified, when a
  // field is missing, not a number or out of range (PID 0..2147483647, UID and GID 0..4294967294).
  bool ParseAliasString(const std::string& text, int& pid, unsigned int& uid, unsigned int& gid) const;

  // Splits as repeated std::getline does, except that a trailing delimiter yields a last, empty part and
  // the empty text one empty part.
  std::vector<std::string> SplitStringByDelimiter(const std::string& text, const char& delimiter) const;

  // Removes leading and trailing blanks (' ' only).
  std::string TrimSpaces(const std::string& text) const;

 private:
  // Interprets one alias definition "(" PID "," UID "," GID ")" domain. Logs and skips it when invalid.
  void AddDefinition(const std::string& line, const std::string& definition, bool authorizes,
                     unsigned int lineNumber) const;

  std::shared_ptr<AliasList> list_;
};

}  // namespace noment

#endif
