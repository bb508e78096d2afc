// Maps the system's absolute paths below the directory named by BRIMOR_ROOT, so that tests and demos run
// every daemon under a private root. Without BRIMOR_ROOT the paths are used as they are.
#ifndef BRIMOR_ROOT_BRIMOR_ROOT_H
#define BRIMOR_ROOT_BRIMOR_ROOT_H

#include <string>

namespace brimor_root {

// Returns `path` below $BRIMOR_ROOT when that variable is set and not empty and `path` is absolute;
// otherwise returns `path` unchanged. A trailing "/" of the root is not doubled.
std::string ResolvePath(const std::string& path);

}  // namespace brimor_root

#endif
