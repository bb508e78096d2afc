// One value of the key-value storage. A value is kept as bytes: a binary value as its exact bytes, an
// unsigned value as its decimal text. A value read back from storage carries those bytes and is
// interpreted by the accessor the caller chooses. Plain value type; not synchronised.
#ifndef PLATFORM_PERSISTENCY_KVS_TYPE_H
#define PLATFORM_PERSISTENCY_KVS_TYPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ara {
namespace per {

class KvsType {
 public:
  // A value that is not set; both accessors throw ExceptionLogicError.
  KvsType() = default;
  // A binary value: a copy of `size` bytes at `data` (`data` may be null when `size` is 0).
  KvsType(const void* data, std::size_t size);
  // An unsigned 32-bit value.
  explicit KvsType(uint32_t value);

  bool IsSet() const { return is_set_; }
  // The bytes the value is kept as.
  const std::vector<unsigned char>& GetBytes() const { return bytes_; }

  // The value as unsigned 32-bit number. Throws ExceptionLogicError when the value is not set or its
  // bytes are not a decimal number (digits only) of at most 4294967295.
  uint32_t GetUInt() const;

  // Copies the binary value into `buffer`, which holds `size` bytes. Throws ExceptionLogicError when the
  // value is not set, when it is not exactly `size` bytes long (a shorter or longer value means the
  // caller's idea of the record is wrong), or when `buffer` is null and `size` is not 0.
  void GetBinary(void* buffer, std::size_t size) const;

 private:
  friend class KeyValueStorage;
  static KvsType FromStoredBytes(std::vector<unsigned char> bytes);

  bool is_set_ = false;
  std::vector<unsigned char> bytes_;
};

}  // namespace per
}  // namespace ara

#endif
