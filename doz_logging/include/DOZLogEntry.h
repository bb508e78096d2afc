// A log message under construction: text and numbers appended with operator<<.
#ifndef DOZ_LOGGING_DOZ_LOG_ENTRY_H
#define DOZ_LOGGING_DOZ_LOG_ENTRY_H

#include <string>

namespace doz_logging {

class DOZLogEntry {
 public:
  DOZLogEntry() = default;
  DOZLogEntry(const std::string& text) : text_(text) {}  // NOLINT: implicit by design
  DOZLogEntry(std::string&& text) : text_(std::move(text)) {}  // NOLINT
  DOZLogEntry(const char* text) : text_(text ? text : "") {}  // NOLINT

  DOZLogEntry& operator<<(const std::string& text);
  DOZLogEntry& operator<<(const char* text);
  // Numbers are written in decimal; an unsigned char is a number, never a character.
  DOZLogEntry& operator<<(unsigned char value);
  DOZLogEntry& operator<<(unsigned short value);
  DOZLogEntry& operator<<(unsigned int value);
  DOZLogEntry& operator<<(int value);
  DOZLogEntry& operator<<(long value);
  // Appends "0x" and the byte in lower-case hexadecimal without leading zeros.
  DOZLogEntry& insertAsHex(unsigned char value);

  const std::string& Get() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace doz_logging

#endif
