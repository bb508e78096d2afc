// Raw request bytes of both noment sockets, built by hand for the process tests.
#ifndef NOMENT_TEST_WIRE_BYTES_H
#define NOMENT_TEST_WIRE_BYTES_H

#include <string>
#include <vector>

namespace noment_test {

using Bytes = std::vector<unsigned char>;

// Appends `value` as four bytes, most significant first, so 0x01020304 gives 01 02 03 04.
inline void PutU32(Bytes& bytes, unsigned int value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

inline Bytes QueryRequest(unsigned short id, int pid, unsigned int uid, unsigned int gid) {
  // Two fixed leading bytes come first, then the high byte of `id` before its low byte. With pid,
  // uid and gid the request is always 4 + 3 × 4 = 16 bytes.
  Bytes bytes = {2, 1, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
  // A negative pid goes out in two's complement, so -1 becomes FF FF FF FF.
  PutU32(bytes, static_cast<unsigned int>(pid));
  PutU32(bytes, uid);
  PutU32(bytes, gid);
  return bytes;
}

// Status 0 with one domain, or `domain` == nullptr for status 3.
inline Bytes QueryAnswer(unsigned short id, const char* domain) {
  Bytes bytes = {2, static_cast<unsigned char>(domain ? 0 : 3), static_cast<unsigned char>(id >> 8),
                 static_cast<unsigned char>(id)};
  if (domain) {
    const std::string text(domain);
    bytes.push_back(1);
    // The length takes one byte, so `domain` must be at most 255 bytes long.
    bytes.push_back(static_cast<unsigned char>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  return bytes;
}

inline Bytes ChangeRequest(unsigned char type, const std::string& domain, int pid, unsigned int uid,
                           unsigned int gid) {
  // The layout is a fixed first byte, `type`, one length byte, the domain text, then pid, uid and
  // gid. A three-byte domain gives 3 + 3 + 12 = 18 bytes.
  Bytes bytes = {1, type, static_cast<unsigned char>(domain.size())};
  bytes.insert(bytes.end(), domain.begin(), domain.end());
  PutU32(bytes, static_cast<unsigned int>(pid));
  PutU32(bytes, uid);
  PutU32(bytes, gid);
  return bytes;
}

inline Bytes AddRequest(const std::string& domain, int pid, unsigned int uid, unsigned int gid) {
  return ChangeRequest(1, domain, pid, uid, gid);
}

inline Bytes DeleteRequest(int pid, unsigned int uid, unsigned int gid) {
  // The domain is empty, so the length byte is 0 and the request is 15 bytes.
  return ChangeRequest(3, "", pid, uid, gid);
}

}  // namespace noment_test

#endif
