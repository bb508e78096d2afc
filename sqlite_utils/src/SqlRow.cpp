/*
 * Reads columns of a statement's current row, checking every index against the row's column count
 * first.
 */
#include "SqlRow.h"

namespace sqlite_utils {

// sqlite3_data_count is 0 when the statement has no current row, so every column then reads as
// NULL.
int SqlRow::ColumnCount() const { return statement_ ? sqlite3_data_count(statement_) : 0; }

bool SqlRow::IsNull(int column) const {
  return column < 0 || column >= ColumnCount() || sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

const char* SqlRow::CText(int column) const {
  if (IsNull(column)) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

std::string SqlRow::Text(int column) const {
  if (IsNull(column)) return std::string();
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

}  // namespace sqlite_utils
