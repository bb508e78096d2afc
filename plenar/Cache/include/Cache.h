// Common ground of the manifest cache and the capability cache: one in-memory SQLite database with the
// schema version its owner expects, saved and restored as one image through the persistent storage, and
// its sync mark (the combined collection digest in the one-row table DatabaseSync).
//
// Messages begin with the owner's name given at construction ("ManifestCache: ", "CapabilityCache: ").
// Owners run their statements on GetDatabase() with the sqlite_utils functions, values bound as
// parameters (BoundSql.h).
//
// Threads: no lock of its own; SQLite serialises the shared connection. InitializeInMemoryDb and
// ImportDatabase replace the connection and REQUIRE that no other thread uses the cache meanwhile (they
// run at start-up, before the query and provisioning threads start).
#ifndef PLENAR_CACHE_CACHE_H
#define PLENAR_CACHE_CACHE_H

#include <memory>
#include <sqlite3.h>
#include <string>

#include "DOZSubLogger.h"
#include "PersistentFileStorageIf.h"

namespace plenar {

class Cache {
 public:
  // Keeps `storage` and `version`; opens nothing.
  Cache(const std::string& name, std::shared_ptr<PersistentFileStorageIf> storage, int version);
  // Closes the database, if any.
  virtual ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Replaces the database (its content is discarded) by a new empty one carrying the owner's schema
  // (CreateTables) and the expected version. False when opening, the schema or the version fails.
  bool InitializeInMemoryDb();

  // Stores the image of the database under `key`. False without a database or when storing fails.
  bool SaveDatabase(const std::string& key) const;

  // Loads the image stored under `key` and returns its sync mark; "" when nothing usable was loaded.
  // A loaded image becomes the database (replacing an open one). An image of another schema version
  // stays open with "" returned; the caller then starts over with InitializeInMemoryDb. When there is no
  // usable image the open database, if any, is kept.
  virtual std::string ImportDatabase(const std::string& key);

  // The sync mark; "" after a failure (logged).
  std::string LoadSyncMark() const;
  // Writes `mark` as sync mark; a failure is logged.
  void SaveSyncMark(const std::string& mark) const;

  // Compacts the database.
  bool Vacuum() const;

  // Executes the owner's schema on GetDatabase(), including the DatabaseSync table and its row.
  virtual bool CreateTables() const = 0;

 protected:
  // The open database or null. Owned by the cache; do not close.
  sqlite3* GetDatabase() const { return db_; }
  const doz_logging::DOZSubLogger& GetLogger() const { return logger_; }

 private:
  void ReplaceDatabase(sqlite3* db);

  sqlite3* db_ = nullptr;
  doz_logging::DOZSubLogger logger_;
  std::shared_ptr<PersistentFileStorageIf> storage_;
  int version_;
};

}  // namespace plenar

#endif
