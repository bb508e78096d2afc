/*
 * Runs SQL with bound values and reads counts and strings from its rows, logging every failure.
 * ExecuteBoundStatement holds the connection's mutex and runs the connection's kept statements for
 * the text when it can lease them. Otherwise it prepares each statement of the text itself. Both
 * paths go through Run, which binds, steps and passes each row to the callback, and the readers
 * only supply callbacks that copy the first column.
 */
#include "BoundSql.h"

#include "ConnectionLock.h"
#include "DOZLogging.h"
#include "PreparedStatement.h"
#include "SqlNumbers.h"
#include "StatementCache.h"

namespace sqlite_utils {
namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

const char* const kExecutePrefix = "SqliteUtils_ExecuteBoundStatement: ";
const char* const kCountPrefix = "SqliteUtils_GetBoundRowCount: ";
constexpr std::size_t kLoggedValueLength = 100;

// The values for the verbose log; long texts (manifests) are cut.
std::string DescribeValues(const SqlValues& values) {
  // E.g. NULL, 5 and "abc" give " with values [NULL, 5, 'abc']", and a 150-byte text shows its
  // first 100 bytes followed by ...'.
  std::string text = " with values [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    const SqlValue& value = values[i];
    switch (value.GetKind()) {
      case SqlValue::Kind::kNull:
        text += "NULL";
        break;
      case SqlValue::Kind::kInteger:
        text += std::to_string(value.GetInteger());
        break;
      case SqlValue::Kind::kText:
        text += "'" + value.GetText().substr(0, kLoggedValueLength) +
                (value.GetText().size() > kLoggedValueLength ? "...'" : "'");
        break;
    }
  }
  return text + "]";
}

bool Fail(const std::string& sql, const std::string& error) {
  DOZLogging::LogError(std::string(kExecutePrefix) + "SQL error : " + error);
  DOZLogging::LogVerbose(std::string(kExecutePrefix) + "failed SQL query: " + sql);
  return false;
}

// Binds and steps one statement; false after the error log.
bool Run(PreparedStatement& statement, const std::string& sql, const SqlValues& values,
         const RowCallback& callback) {
  // Checked before Bind so the log names both counts; surplus values are ignored.
  if (static_cast<std::size_t>(statement.ParameterCount()) > values.size()) {
    return Fail(sql, "statement needs " + std::to_string(statement.ParameterCount()) + " values, " +
                         std::to_string(values.size()) + " given");
  }
  const int bound = statement.Bind(values);
  if (bound != SQLITE_OK) return Fail(sql, sqlite3_errstr(bound));
  for (;;) {
    const int step = statement.Step();
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) return Fail(sql, statement.ErrorMessage());
    if (callback && !callback(statement.Row())) return Fail(sql, "query aborted");
  }
}

// Prepares and runs the statements of `sql` one after the other.
bool PrepareAndRun(sqlite3* db, const std::string& sql, const SqlValues& values,
                   const RowCallback& callback) {
  std::size_t offset = 0;
  while (offset < sql.size()) {
    // E.g. "SELECT 1; SELECT 2;" prepares 9 bytes, then the remaining 10, and ends at offset 19.
    // Every statement gets the same values, so ?1 is values[0] in each.
    PreparedStatement statement(db, sql.data() + offset, sql.size() - offset);
    if (statement.PrepareResult() != SQLITE_OK) return Fail(sql, statement.ErrorMessage());
    offset += statement.ConsumedLength();
    if (!statement.IsValid()) {
      if (statement.ConsumedLength() == 0) break;  // only blanks or comments were left
      continue;
    }
    if (!Run(statement, sql, values, callback)) return false;
  }
  return true;
}

// Runs the connection's kept statements of `sql`; false when they are not available (`ran` false) or
// one of them failed (`ran` true).
bool RunKept(sqlite3* db, const std::string& sql, const SqlValues& values, const RowCallback& callback,
             bool& ran) {
  std::vector<PreparedStatement>* statements = internal::LeaseStatements(db, sql);
  ran = statements != nullptr;
  if (!ran) return false;
  // The first failure stops the remaining statements; the entry is returned either way so it can
  // be leased again.
  bool succeeded = true;
  for (PreparedStatement& statement : *statements) {
    succeeded = Run(statement, sql, values, callback);
    if (!succeeded) break;
  }
  internal::ReturnStatements(db, sql);
  return succeeded;
}

}  // namespace

bool ExecuteBoundStatement(sqlite3* db, const std::string& sql, const SqlValues& values,
                           const RowCallback& callback) {
  if (db == nullptr) return Fail(sql, "database pointer is null");
  // Held across the lease, the steps, the callbacks and the error read, so the message belongs to
  // this call; being recursive, it lets a callback run more statements on this connection.
  ConnectionLock lock(db);
  bool ran = false;
  const bool succeeded = RunKept(db, sql, values, callback, ran);
  // Kept statements that failed are not retried by preparing anew, which would run the statements
  // before the failure a second time.
  if (ran && !succeeded) return false;
  if (!ran && !PrepareAndRun(db, sql, values, callback)) return false;
  // Checked first so the value list is only built when verbose logging is on.
  if (DOZLogging::IsEnabled(doz_logging::kVerbose)) {
    DOZLogging::LogVerbose(std::string(kExecutePrefix) + "Executed successfully: " + sql +
                           DescribeValues(values));
  }
  return true;
}

int GetBoundRowCount(sqlite3* db, const std::string& sql, const SqlValues& values) {
  // Stays 0 without rows, and each row overwrites it; a first column that is not a decimal int
  // aborts the run, so the result is -1.
  int count = 0;
  const bool executed = ExecuteBoundStatement(db, sql, values, [&count](const SqlRow& row) {
    if (!internal::ParseInt(row.CText(0), count)) {
      DOZLogging::LogError(DOZLogEntry(kCountPrefix) << "count column is missing or not a number: "
                                                     << (row.CText(0) ? row.CText(0) : "NULL"));
      return false;
    }
    return true;
  });
  return executed ? count : -1;
}

bool GetBoundRowStrings(sqlite3* db, const std::string& sql, const SqlValues& values,
                        std::vector<std::string>& rows) {
  rows.clear();
  return ExecuteBoundStatement(db, sql, values, [&rows](const SqlRow& row) {
    if (!row.IsNull(0)) rows.push_back(row.Text(0));
    return true;
  });
}

bool GetOneBoundRowString(sqlite3* db, const std::string& sql, const SqlValues& values, std::string& value) {
  value.clear();
  return ExecuteBoundStatement(db, sql, values, [&value](const SqlRow& row) {
    // With several non-NULL rows the last one wins.
    if (!row.IsNull(0)) value = row.Text(0);
    return true;
  });
}

}  // namespace sqlite_utils
