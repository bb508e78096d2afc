// Builds one line of JSON: an object or array whose members are added in order. Values are quoted and
// escaped here; Raw takes JSON text another writer made.
#ifndef ADMIN_SOCKET_JSON_WRITER_H
#define ADMIN_SOCKET_JSON_WRITER_H

#include <cstdint>
#include <string>

namespace admin_socket {

class JsonWriter {
 public:
  static JsonWriter Object() { return JsonWriter('{', '}'); }
  static JsonWriter Array() { return JsonWriter('[', ']'); }

  // Object members; `key` is quoted.
  JsonWriter& Add(const std::string& key, const std::string& value);
  JsonWriter& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
  JsonWriter& Add(const std::string& key, int64_t value);
  JsonWriter& Add(const std::string& key, uint64_t value);
  JsonWriter& Add(const std::string& key, int value) { return Add(key, static_cast<int64_t>(value)); }
  JsonWriter& Add(const std::string& key, double value);
  JsonWriter& AddBool(const std::string& key, bool value);
  JsonWriter& Raw(const std::string& key, const std::string& json);
  // Array elements.
  JsonWriter& Push(const std::string& value);
  JsonWriter& PushRaw(const std::string& json);

  // The text, closed; the writer may be added to afterwards and asked again.
  std::string Text() const { return text_ + close_; }

 private:
  JsonWriter(char open, char close) : text_(1, open), close_(close) {}
  void Separate();

  std::string text_;
  char close_;
  bool empty_ = true;
};

}  // namespace admin_socket

#endif
