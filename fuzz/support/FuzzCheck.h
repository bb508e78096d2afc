// Property checks inside fuzz targets. A failed check aborts, so that libFuzzer keeps the input as a crash
// and the replay test fails; a fuzz target that only ran code without checking its results would find
// nothing but crashes.
#ifndef FUZZ_SUPPORT_FUZZ_CHECK_H
#define FUZZ_SUPPORT_FUZZ_CHECK_H

namespace fuzz_support {

// Writes "<file>:<line>: check failed: <condition>" to standard error and aborts.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

}  // namespace fuzz_support

#define FUZZ_CHECK(condition)                                      \
  do {                                                             \
    if (!(condition)) {                                            \
      ::fuzz_support::CheckFailed(#condition, __FILE__, __LINE__); \
    }                                                              \
  } while (false)

#endif
