// Strict number reading for result columns. Internal to sqlite_utils.
#ifndef SQLITE_UTILS_SQL_NUMBERS_H
#define SQLITE_UTILS_SQL_NUMBERS_H

namespace sqlite_utils {
namespace internal {

// True when `text` is a whole decimal int (optional sign, digits only, within 32 bits); sets `value`.
bool ParseInt(const char* text, int& value);

}  // namespace internal
}  // namespace sqlite_utils

#endif
