/*
 * Wraps one sqlite3_stmt: the constructor prepares the first statement of a text and records how
 * many bytes it used, the methods bind, step and reset it, and Finalize releases it on destruction
 * or move-assignment.
 */
#include "PreparedStatement.h"

#include <climits>

namespace sqlite_utils {

PreparedStatement::PreparedStatement(sqlite3* db, const std::string& sql)
    : PreparedStatement(db, sql.data(), sql.size()) {}

PreparedStatement::PreparedStatement(sqlite3* db, const char* sql, std::size_t length) : db_(db) {
  if (db_ == nullptr || sql == nullptr) return;
  // sqlite3_prepare_v2 takes the length as an int, so longer texts are refused with SQLITE_TOOBIG.
  if (length > static_cast<std::size_t>(INT_MAX)) {
    prepare_result_ = SQLITE_TOOBIG;
    return;
  }
  const char* tail = nullptr;
  prepare_result_ = sqlite3_prepare_v2(db_, sql, static_cast<int>(length), &statement_, &tail);
  // ConsumedLength lets callers walk a text holding several statements; without a tail pointer the
  // whole length counts as used.
  consumed_ = tail != nullptr ? static_cast<std::size_t>(tail - sql) : length;
  if (prepare_result_ != SQLITE_OK) Finalize();
}

PreparedStatement::~PreparedStatement() { Finalize(); }

PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : db_(other.db_),
      statement_(other.statement_),
      prepare_result_(other.prepare_result_),
      consumed_(other.consumed_) {
  // Only the statement is taken from `other`, so its destructor finalizes nothing.
  other.statement_ = nullptr;
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    db_ = other.db_;
    statement_ = other.statement_;
    prepare_result_ = other.prepare_result_;
    consumed_ = other.consumed_;
    other.statement_ = nullptr;
  }
  return *this;
}

void PreparedStatement::Finalize() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

int PreparedStatement::ParameterCount() const {
  return statement_ ? sqlite3_bind_parameter_count(statement_) : 0;
}

int PreparedStatement::Bind(const SqlValues& values) {
  if (statement_ == nullptr) return SQLITE_MISUSE;
  // Reset comes first because bindings cannot change while the statement is mid-step; clearing
  // makes every parameter NULL before the new values go in.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  const int count = ParameterCount();
  // The statement is already reset and cleared here, so a SQLITE_RANGE return leaves every
  // parameter NULL.
  if (values.size() < static_cast<std::size_t>(count)) return SQLITE_RANGE;
  for (int index = 1; index <= count; ++index) {
    const SqlValue& value = values[static_cast<std::size_t>(index - 1)];
    int result = SQLITE_OK;
    switch (value.GetKind()) {
      case SqlValue::Kind::kNull:
        result = sqlite3_bind_null(statement_, index);
        break;
      case SqlValue::Kind::kInteger:
        result = sqlite3_bind_int64(statement_, index, value.GetInteger());
        break;
      case SqlValue::Kind::kText:
        // SQLITE_TRANSIENT makes SQLite copy the text, so the SqlValue need not outlive the
        // binding.
        result = sqlite3_bind_text64(statement_, index, value.GetText().data(), value.GetText().size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    if (result != SQLITE_OK) return result;
  }
  return SQLITE_OK;
}

int PreparedStatement::Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE; }

int PreparedStatement::Reset() { return statement_ ? sqlite3_reset(statement_) : SQLITE_MISUSE; }

void PreparedStatement::ClearBindings() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string PreparedStatement::ErrorMessage() const {
  return db_ ? sqlite3_errmsg(db_) : "no database connection";
}

}  // namespace sqlite_utils
