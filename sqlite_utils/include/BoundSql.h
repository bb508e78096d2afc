// Statements with bound values: the safe counterparts of the text functions in SqliteUtils.h. The SQL
// text is fixed by the caller and marks each value with a parameter ("?" or "?N"); the values are bound,
// so quotes, semicolons or wildcards in them are data, never SQL. Results, logging ("SqliteUtils_" +
// function name + ": " prefixes, every executed statement in the verbose log) and failure semantics match
// the text functions.
//
// A text of several statements runs them one after the other; each statement takes its parameters from
// the start of `values` (parameter N is values[N-1]), so statements that share a value use "?1", "?2"...
// A statement with more parameters than values fails before it runs.
//
// Threads: each call holds the connection's mutex from the first statement to the last, so in serialized
// mode another thread sees the statements of one call either all or none executed, as with sqlite3_exec.
// Row callbacks run under that mutex and must not use another connection's lock.
#ifndef SQLITE_UTILS_BOUND_SQL_H
#define SQLITE_UTILS_BOUND_SQL_H

#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "SqlRow.h"
#include "SqlValue.h"

namespace sqlite_utils {

// Called for each result row; returning false aborts the statement, and the call then fails.
using RowCallback = std::function<bool(const SqlRow& row)>;

// Runs every statement of `sql` with `values` bound; `callback` (may be empty) sees each result row.
// True on success; false after an error log on a null handle, a preparation, binding or execution error
// or an aborting callback.
bool ExecuteBoundStatement(sqlite3* db, const std::string& sql, const SqlValues& values,
                           const RowCallback& callback = RowCallback());

// The first column of the result row as an int (typically SELECT COUNT(*) ... WHERE x = ?). -1 when the
// statement fails or the column is NULL or not a 32-bit decimal; 0 when there is no result row.
int GetBoundRowCount(sqlite3* db, const std::string& sql, const SqlValues& values);

// Clears `rows`, then appends the first column of every result row; NULL columns are skipped.
bool GetBoundRowStrings(sqlite3* db, const std::string& sql, const SqlValues& values,
                        std::vector<std::string>& rows);

// Clears `value`, then sets it to the first column of the last result row whose first column is not
// NULL. No such row leaves it empty; the call still succeeds.
bool GetOneBoundRowString(sqlite3* db, const std::string& sql, const SqlValues& values, std::string& value);

}  // namespace sqlite_utils

#endif
