// A value bound to a parameter of a prepared statement: text, a 64-bit integer or NULL. Values never
// become part of the SQL text, so no value can change what a statement does.
#ifndef SQLITE_UTILS_SQL_VALUE_H
#define SQLITE_UTILS_SQL_VALUE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sqlite_utils {

class SqlValue {
 public:
  enum class Kind { kNull, kInteger, kText };

  SqlValue(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}   // NOLINT: implicit by design
  SqlValue(const char* text) : kind_(Kind::kText), text_(text ? text : "") {}  // NOLINT
  SqlValue(int value) : kind_(Kind::kInteger), integer_(value) {}              // NOLINT
  SqlValue(unsigned int value) : kind_(Kind::kInteger), integer_(value) {}     // NOLINT
  SqlValue(int64_t value) : kind_(Kind::kInteger), integer_(value) {}          // NOLINT
  static SqlValue Null() { return SqlValue(); }

  Kind GetKind() const { return kind_; }
  const std::string& GetText() const { return text_; }
  int64_t GetInteger() const { return integer_; }

 private:
  SqlValue() = default;

  Kind kind_ = Kind::kNull;
  int64_t integer_ = 0;
  std::string text_;
};

using SqlValues = std::vector<SqlValue>;

}  // namespace sqlite_utils

#endif
