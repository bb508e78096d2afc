#include "StatementCache.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace sqlite_utils {
namespace {

// Enough for every fixed text a daemon runs; texts built at run time beyond it are prepared each time.
constexpr std::size_t kMaxTextsPerConnection = 128;

struct Entry {
  std::vector<PreparedStatement> statements;
  bool leased = false;
};

using Texts = std::unordered_map<std::string, Entry>;

struct Registry {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unique_ptr<Texts>> connections;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Every statement of `sql`, or none when one of them fails to prepare.
std::vector<PreparedStatement> PrepareAll(sqlite3* db, const std::string& sql) {
  std::vector<PreparedStatement> statements;
  std::size_t offset = 0;
  while (offset < sql.size()) {
    PreparedStatement statement(db, sql.data() + offset, sql.size() - offset);
    if (statement.PrepareResult() != SQLITE_OK) return {};
    offset += statement.ConsumedLength();
    if (statement.IsValid()) {
      statements.push_back(std::move(statement));
    } else if (statement.ConsumedLength() == 0) {
      break;
    }
  }
  return statements;
}

}  // namespace

void EnableStatementCache(sqlite3* db) {
  if (db == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.connections.emplace(db, std::make_unique<Texts>());
}

void ForgetStatementCache(sqlite3* db) {
  std::unique_ptr<Texts> texts;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.connections.find(db);
    if (found == registry.connections.end()) return;
    texts = std::move(found->second);
    registry.connections.erase(found);
  }
  // The statements are finalized here, outside the registry's mutex.
}

namespace internal {

std::vector<PreparedStatement>* LeaseStatements(sqlite3* db, const std::string& sql) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto connection = registry.connections.find(db);
  if (connection == registry.connections.end()) return nullptr;
  Texts& texts = *connection->second;
  auto found = texts.find(sql);
  if (found == texts.end()) {
    if (texts.size() >= kMaxTextsPerConnection) return nullptr;
    std::vector<PreparedStatement> statements = PrepareAll(db, sql);
    if (statements.empty()) return nullptr;
    found = texts.emplace(sql, Entry{std::move(statements), false}).first;
  }
  if (found->second.leased) return nullptr;
  found->second.leased = true;
  return &found->second.statements;
}

void ReturnStatements(sqlite3* db, const std::string& sql) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto connection = registry.connections.find(db);
  if (connection == registry.connections.end()) return;
  const auto found = connection->second->find(sql);
  if (found == connection->second->end()) return;
  // Reset ends the statement's read of the database; dropped bindings free the copies of large texts.
  for (PreparedStatement& statement : found->second.statements) statement.ClearBindings();
  found->second.leased = false;
}

}  // namespace internal
}  // namespace sqlite_utils
