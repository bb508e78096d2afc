#include "EcdsaSignatureFormat.h"

#include <cstddef>

namespace mose_signer {

namespace {

constexpr size_t HALF = 32;
constexpr uint8_t DER_SEQUENCE = 0x30;
constexpr uint8_t DER_INTEGER = 0x02;

void AppendInteger(std::vector<uint8_t>& out, const uint8_t* value) {
  size_t first = 0;
  while (first + 1 < HALF && value[first] == 0) {
    ++first;
  }
  const bool needsSignByte = (value[first] & 0x80) != 0;
  out.push_back(DER_INTEGER);
  out.push_back(static_cast<uint8_t>(HALF - first + (needsSignByte ? 1 : 0)));
  if (needsSignByte) {
    out.push_back(0);
  }
  out.insert(out.end(), value + first, value + HALF);
}

// Reads a DER length at `pos` (short form, or long form of one byte); advances `pos`.
bool ReadLength(const std::vector<uint8_t>& der, size_t& pos, size_t& length) {
  if (pos >= der.size()) {
    return false;
  }
  const uint8_t first = der[pos++];
  if (first < 0x80) {
    length = first;
    return true;
  }
  if (first != 0x81 || pos >= der.size() || der[pos] < 0x80) {
    return false;
  }
  length = der[pos++];
  return true;
}

// Reads one INTEGER at `pos` into 32 bytes at `out`, left-padded with zeros.
bool ReadInteger(const std::vector<uint8_t>& der, size_t& pos, uint8_t* out) {
  size_t length = 0;
  if (pos >= der.size() || der[pos++] != DER_INTEGER || !ReadLength(der, pos, length) || length == 0 ||
      length > der.size() - pos) {
    return false;
  }
  const uint8_t* value = der.data() + pos;
  pos += length;
  if ((value[0] & 0x80) != 0) {
    return false;  // negative
  }
  while (length > 1 && value[0] == 0) {
    ++value;
    --length;
  }
  if (length > HALF) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    out[HALF - length + i] = value[i];
  }
  return true;
}

}  // namespace

std::vector<uint8_t> RawSignatureToDer(const std::vector<uint8_t>& raw) {
  if (raw.size() != 2 * HALF) {
    return {};
  }
  std::vector<uint8_t> body;
  AppendInteger(body, raw.data());
  AppendInteger(body, raw.data() + HALF);
  std::vector<uint8_t> der = {DER_SEQUENCE, static_cast<uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

std::vector<uint8_t> DerSignatureToRaw(const std::vector<uint8_t>& der) {
  size_t pos = 0;
  size_t length = 0;
  if (der.empty() || der[pos++] != DER_SEQUENCE || !ReadLength(der, pos, length) ||
      length != der.size() - pos) {
    return {};
  }
  std::vector<uint8_t> raw(2 * HALF, 0);
  if (!ReadInteger(der, pos, raw.data()) || !ReadInteger(der, pos, raw.data() + HALF) || pos != der.size()) {
    return {};
  }
  return raw;
}

}  // namespace mose_signer
