/*
 * Appends each inserted value to one growing string; numbers go through std::to_string, and the
 * narrow unsigned types are widened first.
 */
#include "DOZLogEntry.h"

#include <cstdio>

namespace doz_logging {

DOZLogEntry& DOZLogEntry::operator<<(const std::string& text) {
  text_ += text;
  return *this;
}

DOZLogEntry& DOZLogEntry::operator<<(const char* text) {
  if (text != nullptr) {
    text_ += text;
  }
  return *this;
}

// The widening makes the byte 65 print as "65", not "A".
DOZLogEntry& DOZLogEntry::operator<<(unsigned char value) { return *this << static_cast<unsigned int>(value); }
DOZLogEntry& DOZLogEntry::operator<<(unsigned short value) { return *this << static_cast<unsigned int>(value); }

DOZLogEntry& DOZLogEntry::operator<<(unsigned int value) {
  text_ += std::to_string(value);
  return *this;
}

DOZLogEntry& DOZLogEntry::operator<<(int value) {
  text_ += std::to_string(value);
  return *this;
}

DOZLogEntry& DOZLogEntry::operator<<(long value) {
  text_ += std::to_string(value);
  return *this;
}

DOZLogEntry& DOZLogEntry::insertAsHex(unsigned char value) {
  char buffer[8];
  // The longest output, "0xff", takes 5 of the 8 bytes with its NUL; 10 gives "0xa".
  std::snprintf(buffer, sizeof(buffer), "0x%x", static_cast<unsigned int>(value));
  text_ += buffer;
  return *this;
}

}  // namespace doz_logging
