/*
 * Opens, closes and serializes connections and runs unbound SQL through sqlite3_exec, logging each
 * failure with the function's prefix. The readers pass a small callback and a pointer to their
 * result as the exec argument, and each callback fills that result row by row and returns non-zero
 * to abort. Importing chains the pieces: open a connection, copy the image into SQLite-owned
 * memory, deserialize it into schema main, then run SQLite's quick check before handing the handle
 * out; a failure at any step closes the connection.
 */
#include "SqliteUtils.h"

#include <cstring>

#include "DOZLogging.h"
#include "SqlNumbers.h"
#include "StatementCache.h"

namespace sqlite_utils {
namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

const char* const kConnectPrefix = "SqliteUtils_ConnectToDatabase: ";
const char* const kClosePrefix = "SqliteUtils_CloseConnectionToDatabase: ";
const char* const kExecutePrefix = "SqliteUtils_ExecuteSqlStatement: ";
const char* const kCountPrefix = "SqliteUtils_GetSqlRowCount: ";
const char* const kUpToDatePrefix = "SqliteUtils_IsDBUpToDate: ";
const char* const kSetVersionPrefix = "SqliteUtils_SetDBVersion: ";
const char* const kSerializePrefix = "SqliteUtils_SerializeDatabase: ";
const char* const kImportPrefix = "SqliteUtils_ImportDatabase: ";

// Called once per row, so with several rows the last valid count wins; a first column that is NULL
// or not a decimal int aborts the exec, turning GetSqlRowCount's result into -1.
int CountCallback(void* argument, int columns, char** values, char** /*names*/) {
  const char* text = columns > 0 ? values[0] : nullptr;
  if (!internal::ParseInt(text, *static_cast<int*>(argument))) {
    DOZLogging::LogError(std::string(kCountPrefix) +
                         "count column is missing or not a number: " + (text ? text : "NULL"));
    return 1;
  }
  return 0;
}

// sqlite3_exec gives NULL columns as null pointers, which are skipped; each text is copied into
// the vector.
int StringsCallback(void* argument, int columns, char** values, char** /*names*/) {
  if (columns > 0 && values[0] != nullptr)
    static_cast<std::vector<std::string>*>(argument)->push_back(values[0]);
  return 0;
}

int OneStringCallback(void* argument, int columns, char** values, char** /*names*/) {
  if (columns > 0 && values[0] != nullptr) *static_cast<std::string*>(argument) = values[0];
  return 0;
}

// A value that does not parse aborts the exec, so IsDBUpToDate reports an unreadable version
// instead of comparing it.
int VersionCallback(void* argument, int columns, char** values, char** /*names*/) {
  int& version = *static_cast<int*>(argument);
  if (columns < 1 || !internal::ParseInt(values[0], version)) {
    DOZLogging::LogError("SqliteUtils_IsDBUpToDate: Error reading pragma");
    return 1;
  }
  DOZLogging::LogDebug(DOZLogEntry("SqliteUtils_IsDBUpToDate: Pragma callback output = ") << version);
  return 0;
}

// SQLite's own check of the whole structure; "ok" as the only row means the image is usable.
bool PassesQuickCheck(sqlite3* db, std::string& problem) {
  std::vector<std::string> rows;
  PreparedStatement statement(db, "PRAGMA quick_check;");
  if (statement.PrepareResult() != SQLITE_OK) {
    problem = statement.ErrorMessage();
    return false;
  }
  for (;;) {
    const int step = statement.Step();
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      problem = statement.ErrorMessage();
      return false;
    }
    rows.push_back(statement.Row().Text(0));
  }
  // A damaged image gives one row per problem and the first is reported; an error of the check
  // itself ends the loop through the step result instead.
  if (rows.size() == 1 && rows.front() == "ok") return true;
  problem = rows.empty() ? "no result of the integrity check" : rows.front();
  return false;
}

}  // namespace

sqlite3* ConnectToDatabase(std::string name) {
  // Without mutexes compiled in, the FULLMUTEX flag would silently do nothing.
  if (sqlite3_threadsafe() == 0) {
    DOZLogging::LogError(std::string(kConnectPrefix) +
                         "Can't open database: SQLite library without thread safety");
    return nullptr;
  }
  sqlite3* db = nullptr;
  // FULLMUTEX selects serialized mode for this connection whatever the library default is, which
  // gives it the mutex that ConnectionLock takes.
  const int result = sqlite3_open_v2(
      name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result != SQLITE_OK) {
    DOZLogging::LogError(std::string(kConnectPrefix) +
                         "Can't open database: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(result)));
    // sqlite3_open_v2 can return a handle even on failure, and that handle must still be closed; a
    // null one is ignored.
    CloseConnectionToDatabase(db);
    return nullptr;
  }
  return db;
}

void CloseConnectionToDatabase(sqlite3* db) {
  if (db == nullptr) return;
  // Kept statements are finalized first; sqlite3_close refuses to close a connection that still
  // has unfinalized statements and returns SQLITE_BUSY.
  ForgetStatementCache(db);
  const int result = sqlite3_close(db);
  if (result != SQLITE_OK) {
    DOZLogging::LogError(DOZLogEntry(kClosePrefix) << "Can't close database, error: " << result);
  }
}

bool ExecuteSqlStatement(sqlite3* db, const std::string& sql, int (*callback)(void*, int, char**, char**),
                         void* argument) {
  // Without API armour SQLite would dereference a null handle.
  if (db == nullptr) {
    DOZLogging::LogError(std::string(kExecutePrefix) + "SQL error : database pointer is null");
    DOZLogging::LogVerbose(std::string(kExecutePrefix) + "failed SQL query: " + sql);
    return false;
  }
  char* errorText = nullptr;
  // sqlite3_exec runs each statement of the text in turn and stops at the first failure or
  // non-zero callback return; errorText is allocated by SQLite and freed below.
  const int result = sqlite3_exec(db, sql.c_str(), callback, argument, &errorText);
  if (result != SQLITE_OK) {
    DOZLogEntry entry(std::string(kExecutePrefix) + "SQL error : ");
    if (errorText != nullptr) {
      entry << errorText;
    } else {
      // SQLite gave no message text, so the numeric result code is logged instead.
      entry << result;
    }
    DOZLogging::LogError(entry);
    DOZLogging::LogVerbose(std::string(kExecutePrefix) + "failed SQL query: " + sql);
    sqlite3_free(errorText);
    return false;
  }
  DOZLogging::LogVerbose(std::string(kExecutePrefix) + "Executed successfully: " + sql);
  return true;
}

int GetSqlRowCount(sqlite3* db, const std::string& sql) {
  int count = 0;
  return ExecuteSqlStatement(db, sql, CountCallback, &count) ? count : -1;
}

bool GetSqlRowStrings(sqlite3* db, const std::string& sql, std::vector<std::string>& rows) {
  rows.clear();
  return ExecuteSqlStatement(db, sql, StringsCallback, &rows);
}

bool GetOneSqlRowString(sqlite3* db, const std::string& sql, std::string& value) {
  value.clear();
  return ExecuteSqlStatement(db, sql, OneStringCallback, &value);
}

bool IsDBUpToDate(sqlite3* db, int version) {
  if (db == nullptr) {
    DOZLogging::LogError(std::string(kUpToDatePrefix) + "IsDBUpToDate failed, database pointer is null");
    return false;
  }
  int found = -1;
  if (!ExecuteSqlStatement(db, "PRAGMA user_version;", VersionCallback, &found)) {
    DOZLogging::LogWarning(std::string(kUpToDatePrefix) + " version could not be read");
    return false;
  }
  if (found != version) {
    DOZLogging::LogDebug(DOZLogEntry(kUpToDatePrefix) << " version does not match, expected version: "
                                                      << version << " DB file version: " << found);
    return false;
  }
  DOZLogging::LogVerbose(DOZLogEntry(kUpToDatePrefix) << " version " << found << " is up to date.");
  return true;
}

bool SetDBVersion(sqlite3* db, int version) {
  DOZLogging::LogDebug(DOZLogEntry(kSetVersionPrefix) << "Setting pragma version " << version);
  return ExecuteSqlStatement(db, "PRAGMA user_version = " + std::to_string(version) + ";", nullptr, nullptr);
}

std::vector<unsigned char> SerializeDatabase(sqlite3* db, std::string name) {
  if (db == nullptr) {
    DOZLogging::LogError(std::string(kSerializePrefix) + "Cannot serialize database " + name +
                         ", database pointer is null");
    return {};
  }
  sqlite3_int64 size = 0;
  // Flags 0 make SQLite return a fresh copy from its allocator; it is copied into the vector and
  // released with sqlite3_free, which also accepts null.
  unsigned char* copy = sqlite3_serialize(db, "main", &size, 0);
  std::vector<unsigned char> image;
  if (copy != nullptr && size > 0) image.assign(copy, copy + size);
  sqlite3_free(copy);
  if (image.empty()) {
    DOZLogging::LogError(std::string(kSerializePrefix) + "Serializing database " + name +
                         " failed, output is empty");
  }
  return image;
}

sqlite3* ImportDatabase(const std::vector<unsigned char>& image, const std::string& databaseName,
                        std::string logName) {
  DOZLogging::LogInfo(std::string(kImportPrefix) + "Importing database " + logName);
  if (image.empty()) {
    DOZLogging::LogError(std::string(kImportPrefix) + "Image of database " + logName + " is empty");
    return nullptr;
  }
  sqlite3* db = ConnectToDatabase(databaseName);
  if (db == nullptr) return nullptr;
  const sqlite3_int64 size = static_cast<sqlite3_int64>(image.size());
  // The image is copied into memory from SQLite's allocator because SQLite frees that buffer
  // itself on close and may reallocate it as the database grows.
  auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
  if (buffer == nullptr) {
    DOZLogging::LogError(std::string(kImportPrefix) + "No memory for the image of database " + logName);
    CloseConnectionToDatabase(db);
    return nullptr;
  }
  std::memcpy(buffer, image.data(), image.size());
  // SQLite owns the buffer from here on, also when deserializing fails.
  const int result = sqlite3_deserialize(db, "main", buffer, size, size,
                                         SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (result != SQLITE_OK) {
    DOZLogging::LogError(DOZLogEntry(kImportPrefix)
                         << "Deserializing database " << logName << " failed, error: " << result);
    CloseConnectionToDatabase(db);
    return nullptr;
  }
  // Loading accepts any bytes; a foreign or cut-off image would only fail at its first use.
  std::string problem;
  // On failure `problem` holds SQLite's first complaint or the error of the check itself, and the
  // connection is closed so the handle is not left open.
  if (!PassesQuickCheck(db, problem)) {
    DOZLogging::LogError(std::string(kImportPrefix) + "Image of database " + logName +
                         " is not a usable SQLite database: " + problem);
    CloseConnectionToDatabase(db);
    return nullptr;
  }
  return db;
}

}  // namespace sqlite_utils
