/*
 * Prefixes absolute paths with the BRIMOR_ROOT value, leaving relative or empty paths, and
 * everything when the root is unset or empty, unchanged.
 */
#include "BrimorRoot.h"

#include <cstdlib>

namespace brimor_root {

std::string ResolvePath(const std::string& path) {
  const char* root = std::getenv("BRIMOR_ROOT");
  if (root == nullptr || *root == '\0' || path.empty() || path.front() != '/') {
    return path;
  }
  std::string resolved(root);
  // Strips trailing slashes, so a root of "/tmp/r/" and a path of "/etc/x" give "/tmp/r/etc/x".
  while (!resolved.empty() && resolved.back() == '/') {
    resolved.pop_back();
  }
  return resolved + path;
}

}  // namespace brimor_root
