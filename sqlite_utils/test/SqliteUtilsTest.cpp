#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "SqliteTestSupport.h"
#include "SqliteUtils.h"
#include "TempDir.h"

namespace {

using sqlite_test::SqliteTest;
using namespace sqlite_utils;

// A callback in sqlite3_exec form whose argument is a std::vector<std::string>. Each row becomes
// "name=value;" pairs, with a NULL value written as "NULL", and returning 0 lets the query go on.
int CollectRows(void* argument, int columns, char** values, char** names) {
  auto& rows = *static_cast<std::vector<std::string>*>(argument);
  std::string row;
  for (int i = 0; i < columns; ++i)
    row += std::string(names[i]) + "=" + (values[i] ? values[i] : "NULL") + ";";
  rows.push_back(row);
  return 0;
}

// A nonzero return stops the query at its first row, and the helper reports this as "query
// aborted".
int AbortAtOnce(void*, int, char**, char**) { return 1; }

class SqliteUtilsTest : public SqliteTest {};

TEST_F(SqliteUtilsTest, EveryOpenGivesAPrivateSerializedInMemoryDatabase) {
  sqlite3* other = ConnectToDatabase(":memory:");
  ASSERT_NE(other, nullptr);
  Exec("CREATE TABLE t(x);");
  EXPECT_EQ(GetSqlRowCount(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name='t';"), 1);
  // Each ":memory:" open gives its own database, so the table made on db_ is absent from other.
  EXPECT_EQ(GetSqlRowCount(other, "SELECT COUNT(*) FROM sqlite_master WHERE name='t';"), 0);
  // A connection mutex exists only in serialized mode.
  EXPECT_NE(sqlite3_db_mutex(other), nullptr);
  CloseConnectionToDatabase(other);
}

TEST_F(SqliteUtilsTest, OpenFailureIsLoggedAndGivesNull) {
  test_support::TempDir dir;
  StartCapture();
  // The "missing/dir" directories do not exist inside the temporary directory, so the open fails
  // and null comes back, with SQLite's reason in the log.
  EXPECT_EQ(ConnectToDatabase(dir.Path() + "/missing/dir/db.sqlite"), nullptr);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_ConnectToDatabase: Can't open database: unable to open database file"),
            std::string::npos)
      << log;
}

TEST_F(SqliteUtilsTest, CloseIgnoresNullAndReportsBusyConnection) {
  StartCapture();
  CloseConnectionToDatabase(nullptr);
  // A null handle is ignored and nothing at all is logged.
  EXPECT_EQ(EndCapture(), "");

  sqlite3* db = ConnectToDatabase(":memory:");
  ASSERT_NE(db, nullptr);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1;", -1, &statement, nullptr), SQLITE_OK);
  StartCapture();
  // The unfinalized statement keeps the connection busy, so the close logs error 5 (SQLITE_BUSY).
  // The test then finalizes the statement and closes the connection itself.
  CloseConnectionToDatabase(db);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_CloseConnectionToDatabase: Can't close database, error: 5"),
            std::string::npos)
      << log;
  sqlite3_finalize(statement);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

TEST_F(SqliteUtilsTest, ExecuteRunsEveryStatementAndReportsRows) {
  std::vector<std::string> rows;
  StartCapture();
  // Every statement in the string runs in order, and the callback sees only the rows of the final
  // SELECT. The success log repeats the SQL, so its opening statement is searched for.
  EXPECT_TRUE(ExecuteSqlStatement(db_,
                                  "CREATE TABLE t(a, b);INSERT INTO t VALUES(1, 'x');INSERT INTO t VALUES(2, "
                                  "NULL);SELECT a, b FROM t ORDER BY a;",
                                  CollectRows, &rows));
  const std::string log = EndCapture();
  EXPECT_EQ(rows, (std::vector<std::string>{"a=1;b=x;", "a=2;b=NULL;"}));
  EXPECT_NE(log.find("SqliteUtils_ExecuteSqlStatement: Executed successfully: CREATE TABLE t(a, b);"),
            std::string::npos)
      << log;
}

TEST_F(SqliteUtilsTest, ExecuteFailuresAreLoggedWithTheStatement) {
  const struct {
    const char* name;
    const char* sql;
    int (*callback)(void*, int, char**, char**);
    const char* error;
  } cases[] = {
      {"syntax error", "SELEC 1;", nullptr,
       "SqliteUtils_ExecuteSqlStatement: SQL error : near \"SELEC\": syntax error"},
      {"missing table", "SELECT * FROM nowhere;", nullptr,
       "SqliteUtils_ExecuteSqlStatement: SQL error : no such table: nowhere"},
      {"callback aborts", "SELECT 1;", AbortAtOnce,
       "SqliteUtils_ExecuteSqlStatement: SQL error : query aborted"},
  };
  // Each failure must log both SQLite's error message and the whole SQL string that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCapture();
    EXPECT_FALSE(ExecuteSqlStatement(db_, c.sql, c.callback, nullptr));
    const std::string log = EndCapture();
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("SqliteUtils_ExecuteSqlStatement: failed SQL query: ") + c.sql),
              std::string::npos)
        << log;
  }
}

TEST_F(SqliteUtilsTest, NullHandleFailsEveryStatement) {
  std::vector<std::string> rows;
  std::string value;
  StartCapture();
  EXPECT_FALSE(ExecuteSqlStatement(nullptr, "SELECT 1;", nullptr, nullptr));
  EXPECT_EQ(GetSqlRowCount(nullptr, "SELECT 1;"), -1);
  EXPECT_FALSE(GetSqlRowStrings(nullptr, "SELECT 1;", rows));
  EXPECT_FALSE(GetOneSqlRowString(nullptr, "SELECT 1;", value));
  // Every helper returns its failure value for a null handle: false, or -1 for the count. Only
  // ExecuteSqlStatement's message is checked in the log.
  EXPECT_FALSE(SetDBVersion(nullptr, 2));
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_ExecuteSqlStatement: SQL error : database pointer is null"),
            std::string::npos)
      << log;
}

TEST_F(SqliteUtilsTest, RowCountReadsTheFirstColumnStrictly) {
  Exec("CREATE TABLE t(x);INSERT INTO t VALUES(1),(2),(3);");
  const struct {
    const char* sql;
    int expected;
    bool logsConversionError;
  } cases[] = {
      {"SELECT COUNT(*) FROM t;", 3, false},
      {"SELECT COUNT(*) FROM t WHERE x > 5;", 0, false},
      {"SELECT -7;", -7, false},
      {"SELECT 2147483647;", 2147483647, false},
      {"SELECT x FROM t WHERE x > 5;", 0, false},  // no result row at all
      {"SELECT 2147483648;", -1, true},
      {"SELECT '12abc';", -1, true},
      {"SELECT ' 12';", -1, true},
      {"SELECT NULL;", -1, true},
      {"SELECT COUNT(*) FROM nowhere;", -1, false},
  };
  // Only an integer within int range, with no other characters, is accepted. 2147483648 overflows,
  // "12abc" and " 12" carry extra characters, and NULL is no number, so each gives -1 with the
  // conversion log. No result row counts 0, and an SQL error gives -1 without that log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    StartCapture();
    EXPECT_EQ(GetSqlRowCount(db_, c.sql), c.expected);
    const std::string log = EndCapture();
    EXPECT_EQ(
        log.find("SqliteUtils_GetSqlRowCount: count column is missing or not a number") != std::string::npos,
        c.logsConversionError)
        << log;
  }
}

TEST_F(SqliteUtilsTest, RowStringsSkipNullAndReplaceOldContent) {
  Exec("CREATE TABLE t(n, v);INSERT INTO t VALUES(1, 'a'),(2, NULL),(3, 'c');");
  std::vector<std::string> rows = {"old"};
  // The NULL from row 2 is skipped and the prior "old" entry is gone.
  EXPECT_TRUE(GetSqlRowStrings(db_, "SELECT v FROM t ORDER BY n;", rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(GetSqlRowStrings(db_, "SELECT v FROM nowhere;", rows));
  // After a failed query the vector ends up empty rather than keeping the earlier result.
  EXPECT_TRUE(rows.empty());
}

TEST_F(SqliteUtilsTest, OneRowStringTakesTheLastNonNullRow) {
  Exec("CREATE TABLE t(n, v);INSERT INTO t VALUES(1, 'first'),(2, 'last'),(3, NULL);");
  const struct {
    const char* sql;
    bool result;
    const char* value;
  } cases[] = {
      {"SELECT v FROM t ORDER BY n;", true, "last"}, {"SELECT v FROM t WHERE n = 1;", true, "first"},
      {"SELECT v FROM t WHERE n > 9;", true, ""},    {"SELECT v FROM t WHERE n = 3;", true, ""},
      {"SELECT v FROM nowhere;", false, ""},
  };
  // The helper keeps the last non-NULL value, so rows "first", "last", NULL give "last". A lone
  // NULL or no row at all still succeeds with an empty value. Only the SQL error returns false,
  // and even then value is cleared from "old".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string value = "old";
    EXPECT_EQ(GetOneSqlRowString(db_, c.sql, value), c.result);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(SqliteUtilsTest, VersionIsWrittenAndCompared) {
  EXPECT_TRUE(IsDBUpToDate(db_, 0)) << "a new database has version 0";
  StartCapture();
  ASSERT_TRUE(SetDBVersion(db_, 2));
  EXPECT_TRUE(IsDBUpToDate(db_, 2));
  // A stored version of 2 checked against an expected 5 is not up to date, and the log shows both
  // numbers.
  EXPECT_FALSE(IsDBUpToDate(db_, 5));
  EXPECT_FALSE(IsDBUpToDate(nullptr, 2));
  const std::string log = EndCapture();
  // The log must record the value set, the value read back, and each outcome, including the
  // null-handle refusal.
  for (const char* message :
       {"SqliteUtils_SetDBVersion: Setting pragma version 2",
        "SqliteUtils_IsDBUpToDate: Pragma callback output = 2",
        "SqliteUtils_IsDBUpToDate:  version 2 is up to date.",
        "SqliteUtils_IsDBUpToDate:  version does not match, expected version: 5 DB file version: 2",
        "SqliteUtils_IsDBUpToDate: IsDBUpToDate failed, database pointer is null"}) {
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  }
}

TEST_F(SqliteUtilsTest, ImageRoundTripKeepsTablesRowsVersionAndSyncMark) {
  Exec(
      "CREATE TABLE DatabaseSync( CombinedDigest TEXT      NOT NULL);INSERT INTO "
      "DatabaseSync(CombinedDigest) VALUES('');"
      "CREATE TABLE Items(Name TEXT, Size INTEGER);INSERT INTO Items VALUES('a', 1),('b', 2);"
      "UPDATE DatabaseSync SET CombinedDigest='0123456789abcdef0123456789abcdef';");
  ASSERT_TRUE(SetDBVersion(db_, 5));
  const std::vector<unsigned char> image = SerializeDatabase(db_, "test");
  ASSERT_GT(image.size(), 100u);
  // The image begins with the 16-byte SQLite file header, including its terminating zero byte.
  EXPECT_EQ(std::string(image.begin(), image.begin() + 16), std::string("SQLite format 3\0", 16));

  StartCapture();
  // The name "copy" is used only in the log, and the result is a separate connection that must be
  // closed on its own.
  sqlite3* copy = ImportDatabase(image, ":memory:", "copy");
  const std::string log = EndCapture();
  ASSERT_NE(copy, nullptr) << log;
  EXPECT_NE(log.find("SqliteUtils_ImportDatabase: Importing database copy"), std::string::npos) << log;
  EXPECT_TRUE(IsDBUpToDate(copy, 5));
  std::vector<std::string> rows;
  EXPECT_TRUE(GetSqlRowStrings(copy, "SELECT Name || ':' || Size FROM Items ORDER BY Name;", rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"a:1", "b:2"}));
  std::string mark;
  EXPECT_TRUE(GetOneSqlRowString(copy, "SELECT CombinedDigest FROM DatabaseSync;", mark));
  EXPECT_EQ(mark, "0123456789abcdef0123456789abcdef");
  // The imported database is writable and can grow beyond the image.
  EXPECT_TRUE(
      ExecuteSqlStatement(copy, "INSERT INTO Items SELECT Name || 'x', Size FROM Items;", nullptr, nullptr));
  // Writing a 200000-byte blob shows that the imported copy is not fixed at the size of the image.
  EXPECT_TRUE(ExecuteSqlStatement(copy, "CREATE TABLE Big(b);INSERT INTO Big VALUES(zeroblob(200000));",
                                  nullptr, nullptr));
  // The insert-select doubled Items from 2 rows to 4.
  EXPECT_EQ(GetSqlRowCount(copy, "SELECT COUNT(*) FROM Items;"), 4);
  CloseConnectionToDatabase(copy);
}

TEST_F(SqliteUtilsTest, SerializeWithoutDatabaseIsEmpty) {
  StartCapture();
  // A null handle gives an empty image and a log that names the database.
  EXPECT_TRUE(SerializeDatabase(nullptr, "manifest-cache").empty());
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_SerializeDatabase: Cannot serialize database manifest-cache, database "
                     "pointer is null"),
            std::string::npos)
      << log;
}

TEST_F(SqliteUtilsTest, ImagesThatAreNoUsableDatabaseAreRefused) {
  Exec("CREATE TABLE Items(Name TEXT);");
  // 200 rows of 100 characters push the image past 8192 bytes, so cutting at 4096 leaves a
  // database whose later pages are missing.
  for (int i = 0; i < 200; ++i) Exec("INSERT INTO Items VALUES('" + std::string(100, 'a' + i % 26) + "');");
  const std::vector<unsigned char> image = SerializeDatabase(db_, "test");
  ASSERT_GT(image.size(), 8192u);
  std::vector<unsigned char> badHeader = image;
  // Changing the first header byte makes SQLite reject the image as "file is not a database".
  badHeader[0] = 'X';
  const struct {
    const char* name;
    std::vector<unsigned char> image;
    const char* message;
  } cases[] = {
      {"empty", {}, "SqliteUtils_ImportDatabase: Image of database bad is empty"},
      {"text", std::vector<unsigned char>(4096, 'z'),
       "SqliteUtils_ImportDatabase: Image of database bad is not a usable SQLite database: file is not a "
       "database"},
      {"header damaged", badHeader,
       "SqliteUtils_ImportDatabase: Image of database bad is not a usable SQLite database: file is not a "
       "database"},
      {"cut after the first page", std::vector<unsigned char>(image.begin(), image.begin() + 4096),
       "SqliteUtils_ImportDatabase: Image of database bad is not a usable SQLite database: "},
  };
  // Each bad image gives null. For the truncated image only the common prefix of the message is
  // matched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCapture();
    EXPECT_EQ(ImportDatabase(c.image, ":memory:", "bad"), nullptr);
    const std::string log = EndCapture();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

}  // namespace
