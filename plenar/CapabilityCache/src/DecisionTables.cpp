/*
 * Loads the four capability tables into DecisionTables under the connection's lock. Before that,
 * it refuses a database whose sqlite_master lists an index with SQL text or a planner statistics
 * table. ForEachRow prepares, steps and finalizes one statement, and hands each row to a lambda
 * that reads its columns through a RowReader. The reader checks type, range and characters,
 * interns texts into the shared pool and writes a refusal into `error`. The reads are joined by
 * &&, so they run applications, domains, clients, servers and stop at the first that fails.
 */
#include "DecisionTables.h"

#include <memory>
#include <string_view>

#include "ConnectionLock.h"

namespace plenar {
namespace {

// FQNs and domain names: the characters the manifest parser lets through, lower-cased. With these, every
// LIKE pattern built from them holds no wildcard but "_" and no character whose case folds.
bool IsNameText(std::string_view text) {
  // An empty text is refused here, unlike an empty action list; upper-case letters are refused
  // too, so "Example.Com" fails while "example.com" passes.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Same set as IsNameText with "," in place of ".", and the empty text is accepted: ",read,write,"
// and "" pass, "read.write" fails.
bool IsActionListText(std::string_view text) {
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ',')) return false;
  }
  return true;
}

// Finalizes a prepared statement when its owner goes out of scope, so ForEachRow releases it on
// every return and when an exception passes through.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Reads columns of the current row; the first refused value sets the error and makes every later read fail.
class RowReader {
 public:
  RowReader(sqlite3_stmt* statement, const char* table, std::string& error)
      : statement_(statement), table_(table), error_(error) {}

  // Interns the text into `pool`; `check`, when given, refuses a text the index does not model.
  bool Text(int column, DecisionStringPool& pool, uint32_t& id, bool (*check)(std::string_view) = nullptr) {
    // Only a stored text passes: an integer, real, blob or NULL in this column is refused rather
    // than converted.
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return Refuse(column, "is not text");
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int length = sqlite3_column_bytes(statement_, column);
    if (text == nullptr) return Refuse(column, "cannot be read");
    const std::string_view value(text, static_cast<std::size_t>(length));
    // Answers built from C strings would end at an embedded NUL; such a text is not modelled.
    if (value.find('\0') != std::string_view::npos) return Refuse(column, "holds NUL");
    if (check != nullptr && !check(value)) return Refuse(column, "holds a character not modelled");
    // Equal texts across all four tables get the same id; Intern can throw std::bad_alloc, which
    // leaves Read as an exception rather than through `error`.
    id = pool.Intern(value);
    return true;
  }

  bool Integer(int column, int64_t minimum, int64_t maximum, int64_t& value) {
    // A real such as 5.0 or a text such as "5" is refused; the range test includes both bounds.
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return Refuse(column, "is not an integer");
    value = sqlite3_column_int64(statement_, column);
    if (value < minimum || value > maximum) return Refuse(column, "is out of range");
    return true;
  }

  bool Refuse(int column, const char* what) {
    // Gives e.g. "ServerCapabilities.Port is out of range" from the result column's name;
    // returning false lets callers write return Refuse(...).
    error_ = std::string(table_) + "." + sqlite3_column_name(statement_, column) + " " + what;
    return false;
  }

 private:
  sqlite3_stmt* statement_;
  const char* table_;
  // A reference to the caller's string, so the reader must not outlive it; the statement is
  // borrowed, not owned.
  std::string& error_;
};

// Runs `sql` and calls `row` for each result row; false (error set) on a failed step or a refused row.
template <typename Row>
bool ForEachRow(sqlite3* db, const char* sql, const char* table, std::string& error, Row row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    error = std::string("reading ") + table + ": " + sqlite3_errmsg(db);
    return false;
  }
  // From here the statement is finalized on every exit, including a refused row or an exception
  // from the row callback.
  const Statement statement(raw);
  RowReader reader(raw, table, error);
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return true;
    // Any other result, such as SQLITE_BUSY, ends the read with SQLite's message for it.
    if (step != SQLITE_ROW) {
      error = std::string("reading ") + table + ": " + sqlite3_errmsg(db);
      return false;
    }
    if (!row(reader)) return false;
  }
}

}  // namespace

bool DecisionTables::Read(sqlite3* db, std::string& error) {
  if (db == nullptr) {
    error = "no database";
    return false;
  }
  // Held over the check and all four reads, so no other use of this connection runs between them.
  sqlite_utils::ConnectionLock lock(db);
  // An index of our own or planner statistics could change the order in which the statements return rows.
  bool planChangers = false;
  // "sql IS NOT NULL" skips the indexes SQLite makes itself for UNIQUE and PRIMARY KEY
  // constraints; the escaped underscore makes LIKE match the literal "sqlite_stat" prefix, as in
  // sqlite_stat1.
  if (!ForEachRow(db,
                  "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'index' AND sql IS NOT NULL) OR "
                  "name LIKE 'sqlite/_stat%' ESCAPE '/';",
                  "sqlite_master", error, [&planChangers](RowReader& reader) {
                    int64_t count = 0;
                    if (!reader.Integer(0, 0, INT64_MAX, count)) return false;
                    planChangers = count > 0;
                    return true;
                  })) {
    return false;
  }
  if (planChangers) {
    error = "the database holds indexes or statistics of its own";
    return false;
  }
  return ForEachRow(db, "SELECT Id, Fqn FROM Applications ORDER BY Id;", "Applications", error,
                    [this](RowReader& reader) {
                      Application application{};
                      if (!reader.Integer(0, INT64_MIN, INT64_MAX, application.id) ||
                          !reader.Text(1, pool, application.fqn, IsNameText))
                        return false;
                      applications.push_back(application);
                      return true;
                    }) &&
         ForEachRow(
             db, "SELECT IPv6Address, DomainName FROM Domains ORDER BY IPv6Address, DomainName;", "Domains",
             error,
             [this](RowReader& reader) {
               // The address is checked for type and NUL only, not for its characters; the name
               // must be name text.
               Domain domain{};
               if (!reader.Text(0, pool, domain.address) || !reader.Text(1, pool, domain.name, IsNameText))
                 return false;
               domains.push_back(domain);
               return true;
             }) &&
         ForEachRow(db,
                    "SELECT ApplicationId, ServiceName, Protocol, Resource, Actions FROM ClientCapabilities "
                    "ORDER BY rowid;",
                    "ClientCapabilities", error,
                    [this](RowReader& reader) {
                      Client client{};
                      if (!reader.Integer(0, INT64_MIN, INT64_MAX, client.applicationId) ||
                          !reader.Text(1, pool, client.service) || !reader.Text(2, pool, client.protocol) ||
                          !reader.Text(3, pool, client.resource) ||
                          !reader.Text(4, pool, client.actions, IsActionListText))
                        return false;
                      clients.push_back(client);
                      return true;
                    }) &&
         ForEachRow(
             db,
             "SELECT ApplicationId, ServiceName, Protocol, Port, SecurityLevel FROM ServerCapabilities "
             "ORDER BY rowid;",
             "ServerCapabilities", error, [this](RowReader& reader) {
               Server server{};
               int64_t port = 0;
               int64_t level = 0;
               // Port must lie in 0..65535 and level in 0..2 before the narrowing casts below, so
               // those casts keep the value.
               if (!reader.Integer(0, INT64_MIN, INT64_MAX, server.applicationId) ||
                   !reader.Text(1, pool, server.service) || !reader.Text(2, pool, server.protocol) ||
                   !reader.Integer(3, 0, UINT16_MAX, port) || !reader.Integer(4, 0, 2, level))
                 return false;
               server.port = static_cast<uint16_t>(port);
               server.level = static_cast<int8_t>(level);
               servers.push_back(server);
               return true;
             });
}

}  // namespace plenar
