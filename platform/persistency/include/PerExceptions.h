// Failures of the key-value storage are reported by exceptions, as the callers of this layer expect.
#ifndef PLATFORM_PERSISTENCY_PER_EXCEPTIONS_H
#define PLATFORM_PERSISTENCY_PER_EXCEPTIONS_H

#include <stdexcept>
#include <string>

namespace ara {
namespace per {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

// The request cannot be met with the data as they are: a key that is not there or not allowed, a value
// of another type or length than asked for.
class ExceptionLogicError : public Exception {
 public:
  explicit ExceptionLogicError(const std::string& what) : Exception(what) {}
};

// The storage medium failed (cannot create, write, flush, read or remove a file).
class ExceptionPhysicalStorageError : public Exception {
 public:
  explicit ExceptionPhysicalStorageError(const std::string& what) : Exception(what) {}
};

}  // namespace per
}  // namespace ara

#endif
