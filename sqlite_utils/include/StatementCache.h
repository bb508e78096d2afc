// Prepared statements kept per connection and found again by their SQL text, so that the statements a
// daemon runs over and over are compiled once. A connection takes part only after EnableStatementCache;
// CloseConnectionToDatabase finalizes its statements before it closes it. The bound functions of
// BoundSql.h use the cache; nothing else needs to know about it.
//
// Threads: the registry has its own mutex. A leased entry belongs to the caller until it is returned,
// and callers hold the connection's mutex meanwhile; a text whose entry is leased already (a row callback
// running the same statement again) gets no lease, and the caller prepares a statement of its own.
#ifndef SQLITE_UTILS_STATEMENT_CACHE_H
#define SQLITE_UTILS_STATEMENT_CACHE_H

#include <sqlite3.h>
#include <string>
#include <vector>

#include "PreparedStatement.h"

namespace sqlite_utils {

// Lets `db` keep its statements for reuse.
void EnableStatementCache(sqlite3* db);
// Finalizes and forgets the statements of `db`.
void ForgetStatementCache(sqlite3* db);

namespace internal {

// The statements of `sql` on `db`, prepared on first use, reset with bindings cleared when returned.
// Null when `db` takes no part, the entry is leased, the cache is full or a statement does not prepare
// (the caller then prepares its own and reports the error).
std::vector<PreparedStatement>* LeaseStatements(sqlite3* db, const std::string& sql);
void ReturnStatements(sqlite3* db, const std::string& sql);

}  // namespace internal
}  // namespace sqlite_utils

#endif
