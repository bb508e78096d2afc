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

#include "DecisionStringPool.h"

namespace plenar {

struct DecisionTables {
  // Texts are ids into `pool`, interned as the rows are read: each distinct text is held once, and the
  // index takes the pool over instead of copying every value.
  struct Application {
    int64_t id;
    uint32_t fqn;  // [a-z0-9_.-]+
  };
  struct Domain {
    uint32_t address;
    uint32_t name;  // [a-z0-9_.-]+
  };
  struct Client {
    int64_t applicationId;
    uint32_t service;
    uint32_t protocol;
    uint32_t resource;
    uint32_t actions;  // [a-z0-9_,-]*
  };
  struct Server {
    int64_t applicationId;
    uint32_t service;
    uint32_t protocol;
    uint16_t port;
    int8_t level;  // 0, 1 or 2
  };

  DecisionStringPool pool;
  std::vector<Application> applications;  // ascending Id
  std::vector<Domain> domains;            // ascending (address, name)
  std::vector<Client> clients;            // ascending rowid
  std::vector<Server> servers;            // ascending rowid

  // Reads the tables of `db`. False with `error` set when a statement fails or a value is refused.
  bool Read(sqlite3* db, std::string& error);
};

}  // namespace plenar

#endif
