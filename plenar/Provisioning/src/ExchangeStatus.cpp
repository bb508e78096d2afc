/*
 * Keeps one process-wide status entry per interface and side, such as "client". Set writes an
 * entry and All copies every entry out, both under one mutex, so reports from any thread go into a
 * single table.
 */
#include "ExchangeStatus.h"

#include <map>
#include <mutex>
#include <utility>

namespace plenar {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, InterfaceState> states;
};

Table& Shared() {
  static Table* const table = new Table();  // never destroyed: threads may report during exit
  return *table;
}

}  // namespace

void ExchangeStatus::Set(const std::string& interfaceName, const std::string& side, const std::string& state,
                         const std::string& error) {
  Table& table = Shared();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The first report for an interface and side pair creates a default entry through operator[];
  // later reports overwrite it in place.
  InterfaceState& entry = table.states[{interfaceName, side}];
  entry.interfaceName = interfaceName;
  entry.side = side;
  entry.state = state;
  // An empty error keeps the earlier lastError, so a later "up" leaves on view why the interface
  // was last reported missing.
  if (!error.empty()) entry.lastError = error;
}

std::vector<InterfaceState> ExchangeStatus::All() {
  Table& table = Shared();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::vector<InterfaceState> all;
  for (const auto& entry : table.states) all.push_back(entry.second);
  return all;
}

}  // namespace plenar
