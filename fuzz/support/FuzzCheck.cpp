/*
 * Reports a failed FUZZ_CHECK on standard error, then aborts the process.
 */
#include "FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzz_support
