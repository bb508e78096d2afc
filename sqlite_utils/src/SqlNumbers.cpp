/*
 * Reads a column text as an int only when the whole text is a decimal number within int range.
 */
#include "SqlNumbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sqlite_utils {
namespace internal {

// Leading blanks and trailing characters fail: "12a" and " 7" are rejected, "-7" gives -7.
bool ParseInt(const char* text, int& value) {
  if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace internal
}  // namespace sqlite_utils
