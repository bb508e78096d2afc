/*
 * Builds values from raw bytes or from decimal text and checks them on read. GetUInt parses the
 * bytes as digits, and GetBinary copies them only when the requested length matches exactly.
 */
#include "KvsType.h"

#include <cstring>
#include <limits>
#include <string>

#include "PerExceptions.h"

namespace ara {
namespace per {

KvsType::KvsType(const void* data, std::size_t size) : is_set_(true) {
  // Skipped for size 0 so that a null `data` is never used in pointer arithmetic.
  if (size > 0) {
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes_.assign(begin, begin + size);
  }
}

KvsType::KvsType(uint32_t value) : is_set_(true) {
  const std::string text = std::to_string(value);
  bytes_.assign(text.begin(), text.end());
}

KvsType KvsType::FromStoredBytes(std::vector<unsigned char> bytes) {
  KvsType value;
  value.is_set_ = true;
  value.bytes_ = std::move(bytes);
  return value;
}

uint32_t KvsType::GetUInt() const {
  if (!is_set_) throw ExceptionLogicError("value is not set");
  // Text longer than 10 digits is refused before parsing, which also keeps the 64-bit sum far from
  // overflow: 9999999999 is the largest it can reach. Leading zeros pass, so "0042" gives 42.
  if (bytes_.empty() || bytes_.size() > 10) {
    throw ExceptionLogicError("value is not an unsigned 32-bit number");
  }
  uint64_t number = 0;
  for (const unsigned char c : bytes_) {
    if (c < '0' || c > '9') throw ExceptionLogicError("value is not an unsigned 32-bit number");
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > std::numeric_limits<uint32_t>::max()) {
    throw ExceptionLogicError("value is not an unsigned 32-bit number");
  }
  return static_cast<uint32_t>(number);
}

void KvsType::GetBinary(void* buffer, std::size_t size) const {
  if (!is_set_) throw ExceptionLogicError("value is not set");
  // The length is checked before the buffer, so a set empty value read with a null buffer and size
  // 0 succeeds.
  if (bytes_.size() != size) {
    throw ExceptionLogicError("binary value has " + std::to_string(bytes_.size()) + " bytes, " +
                              std::to_string(size) + " requested");
  }
  if (size == 0) return;
  if (buffer == nullptr) throw ExceptionLogicError("no buffer for the binary value");
  std::memcpy(buffer, bytes_.data(), size);
}

}  // namespace per
}  // namespace ara
