/*
 * Tests PreparedStatement, which prepares one SQL statement on a connection and then binds values,
 * steps, resets and finalizes it. The cases check that bound values can be changed between runs,
 * and that a failed preparation keeps SQLite's result code while later Step and Bind calls return
 * SQLITE_MISUSE. They also check that only the first statement of a string is prepared, and that
 * destruction and move leave no statement open on the connection.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "PreparedStatement.h"
#include "SqliteTestSupport.h"

namespace {

using sqlite_test::SqliteTest;
using namespace sqlite_utils;

class PreparedStatementTest : public SqliteTest {};

// Steps until the result is something other than SQLITE_ROW, collecting column 0 as text. The loop
// must end with SQLITE_DONE, so an error result fails the test.
std::vector<std::string> Collect(PreparedStatement& statement) {
  std::vector<std::string> rows;
  int step;
  while ((step = statement.Step()) == SQLITE_ROW) rows.push_back(statement.Row().Text(0));
  EXPECT_EQ(step, SQLITE_DONE);
  return rows;
}

TEST_F(PreparedStatementTest, RebindAndStepAgain) {
  Exec(
      "CREATE TABLE Domains(Address TEXT, Name TEXT);"
      "INSERT INTO Domains VALUES('fd00::1', 'zone.ab12'),('fd00::1', 'other.ab12'),('fd00::2', 'x.cd34');");
  PreparedStatement statement(db_, "SELECT Name FROM Domains WHERE Address = ? ORDER BY Name;");
  ASSERT_EQ(statement.PrepareResult(), SQLITE_OK);
  ASSERT_TRUE(statement.IsValid());
  EXPECT_EQ(statement.ParameterCount(), 1);
  ASSERT_EQ(statement.Bind({"fd00::1"}), SQLITE_OK);
  EXPECT_EQ(Collect(statement), (std::vector<std::string>{"other.ab12", "zone.ab12"}));
  // Binding again after the first run reached SQLITE_DONE gives the new rows without a Reset call
  // in between.
  ASSERT_EQ(statement.Bind({"fd00::2"}), SQLITE_OK);
  EXPECT_EQ(Collect(statement), (std::vector<std::string>{"x.cd34"}));
  ASSERT_EQ(statement.Reset(), SQLITE_OK);
  // Reset alone keeps the last bound value, so the same single row comes back.
  EXPECT_EQ(Collect(statement), (std::vector<std::string>{"x.cd34"})) << "bindings stay over a reset";
  // An empty value list for a statement that has one parameter is refused with SQLITE_RANGE.
  EXPECT_EQ(statement.Bind({}), SQLITE_RANGE);
}

TEST_F(PreparedStatementTest, PreparationFailuresKeepTheirCode) {
  const struct {
    const char* name;
    sqlite3* db;
    const char* sql;
    int result;
  } cases[] = {
      {"missing table", db_, "SELECT x FROM nowhere;", SQLITE_ERROR},
      {"syntax", db_, "SELEC 1;", SQLITE_ERROR},
      {"no database", nullptr, "SELECT 1;", SQLITE_MISUSE},
  };
  // Each failure keeps its preparation code: SQLITE_ERROR for bad SQL and SQLITE_MISUSE for a null
  // handle. Step and Bind on the invalid object then both return SQLITE_MISUSE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedStatement statement(c.db, c.sql);
    EXPECT_EQ(statement.PrepareResult(), c.result);
    EXPECT_FALSE(statement.IsValid());
    EXPECT_EQ(statement.Step(), SQLITE_MISUSE);
    EXPECT_EQ(statement.Bind({"x"}), SQLITE_MISUSE);
  }
  PreparedStatement failed(db_, "SELECT x FROM nowhere;");
  // ErrorMessage gives SQLite's own text for the failed preparation, with no prefix added.
  EXPECT_EQ(failed.ErrorMessage(), "no such table: nowhere");
}

TEST_F(PreparedStatementTest, OnlyTheFirstStatementIsPrepared) {
  const std::string sql = "SELECT 1;  SELECT 2;";
  PreparedStatement first(db_, sql);
  ASSERT_TRUE(first.IsValid());
  // ConsumedLength ends just past the first semicolon, so the rest of the string, leading spaces
  // included, is left for the caller to prepare next.
  EXPECT_EQ(sql.substr(first.ConsumedLength()), "  SELECT 2;");
  PreparedStatement blank(db_, "  -- nothing\n");
  EXPECT_EQ(blank.PrepareResult(), SQLITE_OK);
  // Text holding only whitespace and a comment prepares with SQLITE_OK but yields no statement, so
  // callers must check IsValid and not just the result code.
  EXPECT_FALSE(blank.IsValid());
}

// Statements are finalized by their owner: afterwards the connection closes without complaint.
TEST_F(PreparedStatementTest, FinalizesOnDestructionAndMove) {
  sqlite3* db = ConnectToDatabase(":memory:");
  ASSERT_NE(db, nullptr);
  {
    PreparedStatement a(db, "SELECT 1;");
    PreparedStatement b(db, "SELECT 2;");
    PreparedStatement moved(std::move(a));
    EXPECT_FALSE(a.IsValid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    ASSERT_TRUE(moved.IsValid());
    // Move-assigning b into moved replaces the statement that moved took from a. The check after
    // the block shows that the replaced statement was finalized too.
    moved = std::move(b);
    ASSERT_EQ(moved.Step(), SQLITE_ROW);
    EXPECT_EQ(moved.Row().Text(0), "2");
    // At least one statement is still open on db inside the block.
    EXPECT_EQ(sqlite3_next_stmt(db, nullptr) != nullptr, true);
  }
  // After the block no statement remains, so the destructors finalized every handle and
  // sqlite3_close can succeed.
  EXPECT_EQ(sqlite3_next_stmt(db, nullptr), nullptr);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
