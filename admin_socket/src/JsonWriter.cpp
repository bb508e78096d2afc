/*
 * Builds JSON text in text_ one member at a time. Every Add and Push goes through Raw or PushRaw,
 * which call Separate so that each member but the first is preceded by a comma. Text appends the
 * closing bracket to a copy, leaving the writer open for more members.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

#include "JsonText.h"

namespace admin_socket {

// The first member clears empty_ without a comma.
void JsonWriter::Separate() {
  if (!empty_) text_ += ',';
  empty_ = false;
}

JsonWriter& JsonWriter::Add(const std::string& key, const std::string& value) {
  return Raw(key, JsonQuote(value));
}

JsonWriter& JsonWriter::Add(const std::string& key, int64_t value) { return Raw(key, std::to_string(value)); }

JsonWriter& JsonWriter::Add(const std::string& key, uint64_t value) {
  return Raw(key, std::to_string(value));
}

JsonWriter& JsonWriter::Add(const std::string& key, double value) {
  if (!std::isfinite(value)) return Raw(key, "null");  // JSON has no infinity
  char text[32];
  // Six significant digits: 3.14159265 becomes 3.14159 and 1e20 becomes 1e+20, both valid JSON
  // numbers.
  std::snprintf(text, sizeof(text), "%.6g", value);
  return Raw(key, text);
}

JsonWriter& JsonWriter::AddBool(const std::string& key, bool value) {
  return Raw(key, value ? "true" : "false");
}

JsonWriter& JsonWriter::Raw(const std::string& key, const std::string& json) {
  Separate();
  text_ += JsonQuote(key) + ':' + json;
  return *this;
}

JsonWriter& JsonWriter::Push(const std::string& value) { return PushRaw(JsonQuote(value)); }

JsonWriter& JsonWriter::PushRaw(const std::string& json) {
  Separate();
  text_ += json;
  return *this;
}

}  // namespace admin_socket
