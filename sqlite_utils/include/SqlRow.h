// The current result row of a statement, as a row callback sees it. Only valid during the callback (or
// until the statement steps again); copy what must outlive it.
#ifndef SQLITE_UTILS_SQL_ROW_H
#define SQLITE_UTILS_SQL_ROW_H

#include <sqlite3.h>
#include <string>

namespace sqlite_utils {

class SqlRow {
 public:
  explicit SqlRow(sqlite3_stmt* statement) : statement_(statement) {}

  int ColumnCount() const;
  // True for a NULL column and for a column index out of range.
  bool IsNull(int column) const;
  // The column as text (numbers converted as SQLite does); null for NULL or out of range, like the
  // column texts an sqlite3_exec callback receives.
  const char* CText(int column) const;
  // The column as text; "" for NULL or out of range.
  std::string Text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

}  // namespace sqlite_utils

#endif
