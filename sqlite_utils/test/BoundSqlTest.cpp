/*
 * Tests the bound-value SQL helpers against an in-memory database with two tables, Apps and Caps.
 * The helpers are ExecuteBoundStatement, GetBoundRowCount, GetBoundRowStrings and
 * GetOneBoundRowString. The fixture takes a bool parameter. When it is true, SetUp calls
 * EnableStatementCache on db_ before any case runs, so every case is checked both with statements
 * prepared per call and with statements kept by the connection. The cases cover values that look
 * like SQL, numbered placeholders shared by several statements in one string, NULL and wide
 * integers, and row callbacks that read columns or abort. They also cover logged errors captured
 * from stderr, several threads on one connection, and kept statements that must survive nesting,
 * schema changes and reconnection.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "BoundSql.h"
#include "SqliteTestSupport.h"
#include "StatementCache.h"

namespace {

using sqlite_test::SqliteTest;
using namespace sqlite_utils;

// Every case runs with statements prepared per call and with statements kept by the connection.
class BoundSqlTest : public SqliteTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The cache can only be enabled after the base SetUp has opened db_, and that open also aborts
  // the case if it fails.
  void SetUp() override {
    SqliteTest::SetUp();
    if (GetParam()) EnableStatementCache(db_);
    // Fqn is UNIQUE ON CONFLICT IGNORE, so a duplicate name inserts nothing and still succeeds.
    // Every Caps column is NOT NULL, which NullAndIntegerValues depends on.
    Exec(
        "CREATE TABLE Apps(Id INTEGER PRIMARY KEY AUTOINCREMENT, Fqn TEXT UNIQUE ON CONFLICT IGNORE);"
        "CREATE TABLE Caps(AppId INTEGER NOT NULL, Service TEXT NOT NULL, Port INTEGER NOT NULL, Actions "
        "TEXT NOT NULL);");
  }
  // Returns every Fqn in insertion order, because Id is AUTOINCREMENT, with no bound values. A
  // NULL Fqn would be left out, as ReadHelpersMatchTheTextForms shows for GetBoundRowStrings.
  std::vector<std::string> Fqns() {
    std::vector<std::string> rows;
    EXPECT_TRUE(GetBoundRowStrings(db_, "SELECT Fqn FROM Apps ORDER BY Id;", {}, rows));
    return rows;
  }
};

// Values that would break out of a quoted literal are stored and matched as plain data.
TEST_P(BoundSqlTest, ValuesNeverBecomeSql) {
  // All seven values differ, so the UNIQUE rule never drops one. The NUL case is an 8-byte
  // std::string, so the final comparison passes only if binding and reading back keep all 8 bytes
  // and do not stop at the zero.
  const std::vector<std::string> hostile = {
      "x'); DROP TABLE Caps; --", "a';DELETE FROM Apps WHERE '1'='1", "quote''s", "semi;colon",
      "percent%_under",           std::string("nul\0byte", 8),        ""};
  for (const std::string& fqn : hostile) {
    SCOPED_TRACE(fqn);
    EXPECT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?);", {fqn}));
    // A count of exactly 1 after each insert shows the value matched itself as data and that no
    // earlier row was deleted or copied.
    EXPECT_EQ(GetBoundRowCount(db_, "SELECT COUNT(*) FROM Apps WHERE Fqn = ?;", {fqn}), 1);
  }
  // Content and order must match the list exactly, so no value was changed, cut or dropped on the
  // way in or out.
  EXPECT_EQ(Fqns(), hostile);
  // Caps still exists, so the DROP TABLE text in the first value was stored and never run.
  EXPECT_EQ(GetSqlRowCount(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name='Caps';"), 1);
}

TEST_P(BoundSqlTest, LikePatternKeepsItsEscapeRule) {
  // Only the first and third names end in ".zone_1.ab12". The second has "x" where the "_" is,
  // which an unescaped "_" wildcard would also match.
  for (const char* fqn : {"app.zone_1.ab12", "app.zonex1.ab12", "other.zone_1.ab12", "zone_1.ab12"}) {
    ASSERT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?);", {fqn}));
  }
  // The caller escapes "_" with "/" as the text form does; the pattern itself is a bound value.
  const std::string escaped = "zone/_1.ab12";
  // With "_" escaped, LIKE matches the two names ending in ".zone_1.ab12" and the equality arm
  // adds the bare "zone_1.ab12", which gives 3. "app.zonex1.ab12" stays out.
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT COUNT(*) FROM Apps WHERE Fqn LIKE '%.' || ? ESCAPE '/' OR Fqn = ?;",
                             {escaped, "zone_1.ab12"}),
            3);
}

TEST_P(BoundSqlTest, SeveralStatementsShareNumberedValues) {
  // ?1 appears in both statements and takes the first value each time, so the second INSERT finds
  // the Apps row the first one just made. Only the second statement uses ?2 to ?4.
  ASSERT_TRUE(ExecuteBoundStatement(db_,
                                    "INSERT INTO Apps(Fqn) VALUES(?1);"
                                    "INSERT INTO Caps(AppId, Service, Port, Actions) VALUES((SELECT Id FROM "
                                    "Apps WHERE Fqn = ?1), ?2, ?3, ?4);",
                                    {"app.zone.ab12", "svc", 443, ",read,"}));
  // typeof confirms that 443, passed as a C++ int, was stored as an integer and not as text.
  EXPECT_EQ(
      GetBoundRowCount(db_, "SELECT COUNT(*) FROM Caps WHERE Port = ? AND typeof(Port) = 'integer';", {443}),
      1);
  // A port given as text is converted by the column's integer affinity, as quoted literals are.
  ASSERT_TRUE(ExecuteBoundStatement(
      db_,
      "INSERT INTO Caps(AppId, Service, Port, Actions) VALUES((SELECT Id FROM Apps WHERE Fqn = ?), ?, ?, ?);",
      {"app.zone.ab12", "svc", "8080", ",all,"}));
  // The port was bound as the text "8080" and is looked up with text as well. The match and the
  // integer typeof show that the column affinity converted it on the way in.
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT COUNT(*) FROM Caps WHERE Port = ? AND typeof(Port) = 'integer';",
                             {"8080"}),
            1);

  // Both DELETE statements reuse ?1. The Caps rows go first because their subquery needs the Apps
  // row to still be there.
  ASSERT_TRUE(ExecuteBoundStatement(db_,
                                    "DELETE FROM Caps WHERE AppId = (SELECT Id FROM Apps WHERE Fqn = ?1);"
                                    "DELETE FROM Apps WHERE Fqn = ?1;",
                                    {"app.zone.ab12"}));
  EXPECT_EQ(GetSqlRowCount(db_, "SELECT COUNT(*) FROM Caps;"), 0);
  EXPECT_TRUE(Fqns().empty());
}

TEST_P(BoundSqlTest, NullAndIntegerValues) {
  // NOT NULL holds against a bound NULL, and the failed statement is reported.
  StartCapture();
  // Only AppId is NULL, so the failure comes from that column's NOT NULL constraint. Port is 1 and
  // Actions is an empty string, and both are accepted.
  EXPECT_FALSE(ExecuteBoundStatement(db_,
                                     "INSERT INTO Caps(AppId, Service, Port, Actions) VALUES(?, ?, ?, ?);",
                                     {SqlValue::Null(), "svc", 1, ""}));
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_ExecuteBoundStatement: SQL error : NOT NULL constraint failed: Caps.AppId"),
            std::string::npos)
      << log;
  // With no column list, the values fill AppId, Service, Port and Actions in table order. 1 << 40
  // needs more than 32 bits and 65535u is unsigned, so reading back "1099511627776/65535" proves
  // both kept their exact value.
  EXPECT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Caps VALUES(?, ?, ?, ?);",
                                    {int64_t{1} << 40, "svc", 65535u, ""}));
  std::string value;
  EXPECT_TRUE(
      GetOneBoundRowString(db_, "SELECT AppId || '/' || Port FROM Caps WHERE Service = ?;", {"svc"}, value));
  EXPECT_EQ(value, "1099511627776/65535");
}

TEST_P(BoundSqlTest, RowCallbackSeesColumnsAndCanAbort) {
  ASSERT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?),(?),(?);", {"a", "b", "c"}));
  std::vector<std::string> seen;
  // The bound "b" filters out the middle row, so the callback runs for Ids 1 and 3 only.
  EXPECT_TRUE(ExecuteBoundStatement(db_, "SELECT Id, Fqn, NULL FROM Apps WHERE Fqn <> ? ORDER BY Id;", {"b"},
                                    [&seen](const SqlRow& row) {
                                      EXPECT_EQ(row.ColumnCount(), 3);
                                      // Column 2 is a literal NULL, so IsNull is true and CText
                                      // gives nullptr rather than an empty string.
                                      EXPECT_TRUE(row.IsNull(2));
                                      EXPECT_EQ(row.CText(2), nullptr);
                                      // Index 3 is past the last column, and the test expects it
                                      // to be reported as NULL rather than fail.
                                      EXPECT_TRUE(row.IsNull(3));
                                      // Text returns a std::string that can be concatenated, and
                                      // CText of a non-NULL column gives the C string, which
                                      // yields "1:a" and "3:c".
                                      seen.push_back(row.Text(0) + ":" + row.CText(1));
                                      return true;
                                    }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "3:c"}));

  int calls = 0;
  StartCapture();
  // Returning false from the callback stops the query. The call then returns false and logs "query
  // aborted" followed by the SQL that failed.
  EXPECT_FALSE(ExecuteBoundStatement(db_, "SELECT Fqn FROM Apps;", {}, [&calls](const SqlRow&) {
    ++calls;
    return false;
  }));
  const std::string log = EndCapture();
  // calls is 1, so no row after the first one reached the callback once it returned false.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(log.find("SqliteUtils_ExecuteBoundStatement: SQL error : query aborted"), std::string::npos)
      << log;
  EXPECT_NE(log.find("SqliteUtils_ExecuteBoundStatement: failed SQL query: SELECT Fqn FROM Apps;"),
            std::string::npos)
      << log;
}

TEST_P(BoundSqlTest, FailuresAreReported) {
  // Each case gives a handle, SQL and values that must make ExecuteBoundStatement return false and
  // log the listed message after the function prefix.
  const struct {
    const char* name;
    sqlite3* db;
    const char* sql;
    SqlValues values;
    const char* error;
  } cases[] = {
      {"null handle", nullptr, "SELECT ?;", {"x"}, "SQL error : database pointer is null"},
      {"too few values", db_, "SELECT ?, ?;", {"x"}, "SQL error : statement needs 2 values, 1 given"},
      {"second statement short of values",
       db_,
       "SELECT ?1; SELECT ?1, ?2;",
       {"x"},
       "SQL error : statement needs 2 values, 1 given"},
      {"syntax error", db_, "SELEC ?;", {"x"}, "SQL error : near \"SELEC\": syntax error"},
  };
  // The third case shows that values are counted per statement. "SELECT ?1" needs one value and
  // gets it, the following statement needs two, and that one fails with the same message as a
  // single short statement.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCapture();
    EXPECT_FALSE(ExecuteBoundStatement(c.db, c.sql, c.values));
    const std::string log = EndCapture();
    EXPECT_NE(log.find(std::string("SqliteUtils_ExecuteBoundStatement: ") + c.error), std::string::npos)
        << log;
  }
}

TEST_P(BoundSqlTest, ReadHelpersMatchTheTextForms) {
  ASSERT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?),(?),(?);", {"a.x", "b.x", "c.y"}));
  // rows starts as {"old"} to show the call replaces the vector and does not append. The CASE
  // turns "b.x" into NULL, which is skipped, leaving two entries.
  std::vector<std::string> rows = {"old"};
  EXPECT_TRUE(GetBoundRowStrings(db_, "SELECT CASE Fqn WHEN ? THEN NULL ELSE Fqn END FROM Apps ORDER BY Id;",
                                 {"b.x"}, rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"a.x", "c.y"}));
  std::string value = "old";
  EXPECT_TRUE(
      GetOneBoundRowString(db_, "SELECT Fqn FROM Apps WHERE Fqn LIKE ? ORDER BY Id;", {"%.x"}, value));
  EXPECT_EQ(value, "b.x");
  // No matching row is still a success, and value is cleared to empty rather than left as "b.x".
  EXPECT_TRUE(GetOneBoundRowString(db_, "SELECT Fqn FROM Apps WHERE Fqn = ?;", {"none"}, value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT COUNT(*) FROM Apps WHERE Fqn LIKE ?;", {"%.x"}), 2);
  // A query that returns no row counts as 0, not as an error.
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT Id FROM Apps WHERE Fqn = ?;", {"none"}), 0);
  StartCapture();
  // Here a row comes back, but its first column is the text "a.x" and not a number. The result is
  // -1, and the log quotes that value.
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT Fqn FROM Apps WHERE Fqn = ?;", {"a.x"}), -1);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_GetBoundRowCount: count column is missing or not a number: a.x"),
            std::string::npos)
      << log;
}

TEST_P(BoundSqlTest, VerboseLogShowsStatementAndShortenedValues) {
  StartCapture();
  // The 300-character value is logged as its first 100 characters followed by "...". Text values
  // are quoted and the integer 7 is not.
  ASSERT_TRUE(ExecuteBoundStatement(db_, "SELECT ?, ?, ?;", {"abc", 7, std::string(300, 'm')}));
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_ExecuteBoundStatement: Executed successfully: SELECT ?, ?, ?; with values "
                     "['abc', 7, '" +
                     std::string(100, 'm') + "...']"),
            std::string::npos)
      << log;
}

// One connection shared by several threads, as the daemon's caches are.
TEST_P(BoundSqlTest, SharedConnectionServesSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRowsEach = 150;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  // Each thread inserts kRowsEach names that no other thread uses (suffix ".t" plus its index) and
  // checks its own Caps row at once. Each thread writes only its own element of failures.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kRowsEach; ++i) {
        const std::string fqn = "app" + std::to_string(i) + ".t" + std::to_string(t);
        // ?1 is reused by the subquery in the second INSERT, and i is bound as the integer port.
        if (!ExecuteBoundStatement(
                db_,
                "INSERT INTO Apps(Fqn) VALUES(?1);"
                "INSERT INTO Caps VALUES((SELECT Id FROM Apps WHERE Fqn = ?1), 'svc', ?2, ',all,');",
                {fqn, i}) ||
            GetBoundRowCount(db_,
                             "SELECT COUNT(*) FROM Caps WHERE AppId = (SELECT Id FROM Apps WHERE Fqn = ?);",
                             {fqn}) != 1) {
          ++failures[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // Once every thread has joined, all 4 × 150 = 600 Caps rows must be present and every failure
  // slot must be zero.
  EXPECT_EQ(GetSqlRowCount(db_, "SELECT COUNT(*) FROM Caps;"), kThreads * kRowsEach);
}

TEST_P(BoundSqlTest, KeptStatementsServeNestingSchemaChangesAndClose) {
  ASSERT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?);", {"a"}));
  ASSERT_TRUE(ExecuteBoundStatement(db_, "INSERT INTO Apps(Fqn) VALUES(?);", {"b"}));
  // A row callback that runs the very statement it is called from.
  const std::string select = "SELECT Fqn FROM Apps WHERE Fqn >= ? ORDER BY Fqn;";
  std::vector<std::string> seen;
  // The callback runs the very same SQL text while the outer statement is still stepping. With
  // rows "a" and "b", outer "a" must see 2 inner rows and "b" must see 1.
  EXPECT_TRUE(ExecuteBoundStatement(db_, select, {"a"}, [&](const SqlRow& outer) {
    std::vector<std::string> inner;
    EXPECT_TRUE(GetBoundRowStrings(db_, select, {outer.Text(0)}, inner));
    seen.push_back(outer.Text(0) + ":" + std::to_string(inner.size()));
    return true;
  }));
  // Both outer rows arrived, so the nested call neither reset nor rebound the outer statement.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:2", "b:1"}));

  // A statement kept from before a schema change still runs, on the new schema.
  Exec("ALTER TABLE Apps ADD COLUMN Zone TEXT DEFAULT 'z';");
  // Fqns runs the same SELECT text it ran before the ALTER.
  EXPECT_EQ(Fqns(), (std::vector<std::string>{"a", "b"}));
  Exec("VACUUM;");
  // The rows existing before the ALTER take the new Zone column's default "z", so after VACUUM the
  // count is 2.
  EXPECT_EQ(GetBoundRowCount(db_, "SELECT COUNT(*) FROM Apps WHERE Zone = ?;", {"z"}), 2);

  // A failing statement leaves its kept form usable.
  EXPECT_FALSE(ExecuteBoundStatement(db_,
                                     "INSERT INTO Caps(AppId, Service, Port, Actions) VALUES(?, ?, ?, ?);",
                                     {1, "s", 1, SqlValue::Null()}));
  // This is the same SQL as the insert that just failed on a NULL Actions, now with valid values,
  // and it succeeds.
  EXPECT_TRUE(ExecuteBoundStatement(
      db_, "INSERT INTO Caps(AppId, Service, Port, Actions) VALUES(?, ?, ?, ?);", {1, "s", 1, "a"}));

  // The connection closes cleanly with its statements kept, and a new one at the same address starts empty.
  StartCapture();
  // The capture spans both the close and the reopen, and the log must not contain "Can't close",
  // whichever way statements were prepared.
  CloseConnectionToDatabase(db_);
  // The new in-memory database has no tables. The old select must therefore fail even if the new
  // handle lands at the same address as the old one.
  db_ = ConnectToDatabase(":memory:");
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(EndCapture().find("Can't close"), std::string::npos);
  // The new connection gets the cache again only when the case runs in kept mode.
  if (GetParam()) EnableStatementCache(db_);
  EXPECT_FALSE(ExecuteBoundStatement(db_, select, {"a"}));
}

// The name generator labels the two instances Kept and PreparedPerCall, so results show the mode
// instead of a bare true or false.
INSTANTIATE_TEST_SUITE_P(PreparedAndKept, BoundSqlTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Kept" : "PreparedPerCall";
                         });

}  // namespace
