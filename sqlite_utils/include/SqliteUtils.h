// The few SQLite calls of the manifest daemon: open and close in-memory databases (serialized threading
// mode: one connection may be shared by all threads), run statements with row callbacks, read counts and
// strings, read and write the schema version (PRAGMA user_version), and turn a database into an image
// (the standard SQLite file format) and back.
//
// Every failure is one log line ("SqliteUtils_" + function name + ": " + text) and a return value: null,
// false, -1 or an empty result. Every executed statement is written to the verbose log. Nothing throws.
//
// The functions taking SQL text run it as it is; values from outside belong in the bound functions of
// BoundSql.h (included here), which take the same SQL with parameters.
#ifndef SQLITE_UTILS_SQLITE_UTILS_H
#define SQLITE_UTILS_SQLITE_UTILS_H

#include <sqlite3.h>
#include <string>
#include <vector>

#include "BoundSql.h"
#include "PreparedStatement.h"

namespace sqlite_utils {

// Opens `name` (":memory:" gives a new, private, empty database) in serialized threading mode.
// Null on failure.
sqlite3* ConnectToDatabase(std::string name);

// Closes `db`; null is ignored. A failure (e.g. statements not finalized) is logged.
void CloseConnectionToDatabase(sqlite3* db);

// Runs every statement of `sql` through sqlite3_exec; `callback` (may be null) gets `argument`, the
// column count, texts and names of each result row, and aborts the statement by returning non-zero.
bool ExecuteSqlStatement(sqlite3* db, const std::string& sql, int (*callback)(void*, int, char**, char**),
                         void* argument);

// The first column of the result row as an int; -1 when the statement fails or the column is NULL or not
// a 32-bit decimal, 0 when there is no result row.
int GetSqlRowCount(sqlite3* db, const std::string& sql);

// Clears `rows`, then appends the first column of every result row; NULL columns are skipped.
bool GetSqlRowStrings(sqlite3* db, const std::string& sql, std::vector<std::string>& rows);

// Clears `value`, then sets it to the first column of the last result row whose first column is not
// NULL; no such row leaves it empty and still succeeds.
bool GetOneSqlRowString(sqlite3* db, const std::string& sql, std::string& value);

// True when the database's user_version equals `version`; false for a null handle, a version that
// cannot be read (e.g. an image that is no database) or another version.
bool IsDBUpToDate(sqlite3* db, int version);

// Writes `version` as user_version.
bool SetDBVersion(sqlite3* db, int version);

// The image of schema "main"; empty on failure. `name` is only used in messages.
std::vector<unsigned char> SerializeDatabase(sqlite3* db, std::string name);

// Opens `databaseName` and loads `image` into it; SQLite owns the copy and may grow it. Null when the
// image is empty, cannot be loaded, or does not pass SQLite's quick integrity check (not a database, or
// a cut-off one). The caller closes the returned handle. `logName` is only used in messages.
sqlite3* ImportDatabase(const std::vector<unsigned char>& image, const std::string& databaseName,
                        std::string logName);

}  // namespace sqlite_utils

#endif
