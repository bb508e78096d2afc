// Logging at verbose level and its capture for the sqlite_utils tests, plus a fresh in-memory database.
#ifndef SQLITE_UTILS_TEST_SQLITE_TEST_SUPPORT_H
#define SQLITE_UTILS_TEST_SQLITE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#include "DOZLogging.h"
#include "SqliteUtils.h"

namespace sqlite_test {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BRIMOR_LOG_LEVEL");
    doz_logging::DOZLogging::InitLogging("SQLT", doz_logging::kVerbose);
    db_ = sqlite_utils::ConnectToDatabase(":memory:");
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override { sqlite_utils::CloseConnectionToDatabase(db_); }

  // Runs `sql` and fails the test when it does not succeed.
  void Exec(const std::string& sql) {
    ASSERT_TRUE(sqlite_utils::ExecuteSqlStatement(db_, sql, nullptr, nullptr)) << sql;
  }

  static void StartCapture() { ::testing::internal::CaptureStderr(); }
  static std::string EndCapture() { return ::testing::internal::GetCapturedStderr(); }

  sqlite3* db_ = nullptr;
};

}  // namespace sqlite_test

#endif
