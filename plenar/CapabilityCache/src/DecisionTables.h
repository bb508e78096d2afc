// The four capability tables read whole from the database, in the form the decision index is built from,
// with every value checked against what the cache's inserts can have written. A database holding anything
// else (a text with a character the index does not model, a number of another type or range, an index or
// planner statistics that could change the SQL's row order) is refused: the SQL statements then answer.
//
// Threads: Read holds the connection's mutex for the whole read, so the tables are one consistent state.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_TABLES_H
#define PLENAR_CAPABILITY_CACHE_DECISION_TABLES_H

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace plenar {

struct DecisionTables {
  struct Application {
    int64_t id;
    std::string fqn;  // [a-z0-9_.-]+
  };
  struct Domain {
    std::string address;
    std::string name;  // [a-z0-9_.-]+
  };
  struct Client {
    int64_t applicationId;
    std::string service;
    std::string protocol;
    std::string resource;
    std::string actions;  // [a-z0-9_,-]*
  };
  struct Server {
    int64_t applicationId;
    std::string service;
    std::string protocol;
    uint16_t port;
    int8_t level;  // 0, 1 or 2
  };

  std::vector<Application> applications;  // ascending Id
  std::vector<Domain> domains;            // ascending (address, name)
  std::vector<Client> clients;            // ascending rowid
  std::vector<Server> servers;            // ascending rowid

  // Reads the tables of `db`. False with `error` set when a statement fails or a value is refused.
  bool Read(sqlite3* db, std::string& error);
};

}  // namespace plenar

#endif
