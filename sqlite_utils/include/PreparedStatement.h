// One prepared SQL statement that owns its sqlite3_stmt and finalizes it when destroyed. Values are
// bound to its parameters ("?", "?1", ...), never pasted into the text. The object does not log; callers
// report failures with the SQLite result codes and ErrorMessage().
//
// Threads: a statement object belongs to one thread at a time. In serialized mode SQLite locks the
// connection for each call; hold the connection's mutex (sqlite3_db_mutex) across Step and
// ErrorMessage when the message must belong to that step.
#ifndef SQLITE_UTILS_PREPARED_STATEMENT_H
#define SQLITE_UTILS_PREPARED_STATEMENT_H

#include <cstddef>
#include <sqlite3.h>
#include <string>

#include "SqlRow.h"
#include "SqlValue.h"

namespace sqlite_utils {

class PreparedStatement {
 public:
  // Prepares the first statement of `sql` on `db` (sqlite3_prepare_v2). A null `db` gives
  // PrepareResult() SQLITE_MISUSE. Text that holds no statement (blanks, comments) gives a result of
  // SQLITE_OK without a statement: IsValid() is false.
  PreparedStatement(sqlite3* db, const std::string& sql);
  // The same for the `length` bytes at `sql`.
  PreparedStatement(sqlite3* db, const char* sql, std::size_t length);
  ~PreparedStatement();
  PreparedStatement(PreparedStatement&& other) noexcept;
  PreparedStatement& operator=(PreparedStatement&& other) noexcept;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  int PrepareResult() const { return prepare_result_; }
  bool IsValid() const { return statement_ != nullptr; }
  // Number of bytes of the given text used by this statement; what follows is the next statement.
  std::size_t ConsumedLength() const { return consumed_; }
  // Highest parameter index of the statement (0 without parameters).
  int ParameterCount() const;

  // Resets the statement and binds values[i] to parameter i + 1 for every parameter of the statement.
  // Values beyond ParameterCount() are ignored. SQLITE_RANGE when fewer values than parameters are given,
  // SQLITE_MISUSE without a statement, else the result of the failing bind or SQLITE_OK.
  int Bind(const SqlValues& values);

  // SQLITE_ROW with a row to read through Row(), SQLITE_DONE at the end, or an error code.
  int Step();
  SqlRow Row() const { return SqlRow(statement_); }
  // Back to before the first row; bindings stay.
  int Reset();
  // Back to before the first row, every parameter NULL again.
  void ClearBindings();

  // SQLite's message for the latest failure on the connection.
  std::string ErrorMessage() const;

 private:
  void Finalize();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  int prepare_result_ = SQLITE_MISUSE;
  std::size_t consumed_ = 0;
};

}  // namespace sqlite_utils

#endif
