#include "SystemErrorText.h"

#include <cstring>

namespace brimor_socket {

namespace {

// GNU strerror_r returns the text, which may or may not live in the buffer; the XSI one returns a status.
[[maybe_unused]] const char* Describe(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* Describe(const char* result, const char*) { return result; }

}  // namespace

std::string SystemErrorDescription(int error) {
  char buffer[256] = {};
  return Describe(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

std::string SystemErrorText(int error) {
  return std::to_string(error) + " - " + SystemErrorDescription(error);
}

}  // namespace brimor_socket
