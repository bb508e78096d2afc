/*
 * Keeps the caches' one in-memory SQLite connection in db_. InitializeInMemoryDb replaces it
 * wholesale, and so does a successful import. SaveDatabase serializes it into an image for the
 * persistent storage, and ImportDatabase restores it from one. Every statement runs through
 * sqlite_utils on db_, which may be null before a database is opened.
 */
#include "Cache.h"

#include <utility>
#include <vector>

#include "DOZLogging.h"
#include "PlenarConstants.h"
#include "SqliteUtils.h"
#include "StatementCache.h"

namespace plenar {

using doz_logging::DOZLogging;

Cache::Cache(const std::string& name, std::shared_ptr<PersistentFileStorageIf> storage, int version)
    : logger_(name), storage_(std::move(storage)), version_(version) {}

// db_ is handed over even when it is null.
Cache::~Cache() { sqlite_utils::CloseConnectionToDatabase(db_); }

// The old connection is closed before the new one is adopted, so the cache never holds two.
// Compiled statements belong to a connection, which is why each new connection gets its statement
// cache.
void Cache::ReplaceDatabase(sqlite3* db) {
  if (db_ != nullptr) {
    DOZLogging::LogVerbose(logger_.SubLog("Deleting old database"));
    sqlite_utils::CloseConnectionToDatabase(db_);
  }
  db_ = db;
  // The owners run the same few statements all the time; they are compiled once per connection.
  sqlite_utils::EnableStatementCache(db_);
}

bool Cache::InitializeInMemoryDb() {
  DOZLogging::LogVerbose(logger_.SubLog("Initializing database"));
  // The old database is discarded before the new connection is checked, so a failed connect leaves
  // the cache with none.
  ReplaceDatabase(sqlite_utils::ConnectToDatabase(IN_MEMORY_DB));
  if (db_ == nullptr) {
    DOZLogging::LogError(logger_.SubLog("Connection to dabase failed"));
    return false;
  }
  // The version is written after the schema; if either step fails, the call returns false with the
  // new connection left open.
  if (!CreateTables() || !sqlite_utils::SetDBVersion(db_, version_)) return false;
  DOZLogging::LogVerbose(logger_.SubLog("Database initialized"));
  return true;
}

bool Cache::SaveDatabase(const std::string& key) const {
  DOZLogging::LogInfo(logger_.SubLog("Saving database to Persistent Storage"));
  // An empty image stands for every serialization failure, including a null database; that failure
  // is logged by sqlite_utils.
  const std::vector<unsigned char> image = sqlite_utils::SerializeDatabase(db_, key);
  if (image.empty()) return false;
  const int result = storage_->Store(key, image);
  if (result != STORAGE_SUCCESS) {
    DOZLogging::LogError(logger_.SubEntry()
                         << "Problem storing database to persistent storage. Errorcode: " << result);
    return false;
  }
  return true;
}

std::string Cache::ImportDatabase(const std::string& key) {
  DOZLogging::LogInfo(logger_.SubLog("Importing database"));
  std::vector<unsigned char> image;
  const int result = storage_->Load(key, image);
  // A missing record is only a warning: a first run has nothing saved.
  if (result == STORAGE_NOT_FOUND) {
    DOZLogging::LogWarning(logger_.SubLog("ImportDatabase: database not found in Persistency Storage"));
    return "";
  }
  if (result != STORAGE_SUCCESS) {
    DOZLogging::LogError(
        logger_.SubEntry()
        << "ImportDatabase: aborted, loading database from Persistency Storage failed. Errorcode: "
        << result);
    return "";
  }
  // The image goes into a new connection, and db_ is replaced only when this succeeds, so every
  // earlier failure keeps the open database.
  sqlite3* imported = sqlite_utils::ImportDatabase(image, IN_MEMORY_DB, key);
  if (imported == nullptr) {
    DOZLogging::LogError(logger_.SubLog("ImportDatabase: could not import DB"));
    return "";
  }
  ReplaceDatabase(imported);
  DOZLogging::LogInfo(logger_.SubLog("ImportDatabase: database import successful"));
  // The version is checked after the replacement, so an image of another version stays open and
  // only the empty mark shows that it is unusable.
  if (!sqlite_utils::IsDBUpToDate(db_, version_)) {
    DOZLogging::LogWarning(logger_.SubLog("ImportDatabase: ignore DB, incompatible version"));
    return "";
  }
  return LoadSyncMark();
}

std::string Cache::LoadSyncMark() const {
  std::string mark;
  // On failure the mark stays "" and is still logged at debug level.
  if (!sqlite_utils::GetOneSqlRowString(db_, "SELECT CombinedDigest FROM DatabaseSync;", mark)) {
    DOZLogging::LogError(logger_.SubLog("Failed to read SyncMark from database"));
  }
  DOZLogging::LogDebug(logger_.SubLog("SyncMark read from database = " + mark));
  return mark;
}

void Cache::SaveSyncMark(const std::string& mark) const {
  DOZLogging::LogDebug(logger_.SubLog("Saving SyncMark " + mark + " to database"));
  // The UPDATE has no WHERE because DatabaseSync holds exactly one row. The mark is bound as a
  // parameter, so any text, even text containing quotes, is stored verbatim.
  if (!sqlite_utils::ExecuteBoundStatement(db_, "UPDATE DatabaseSync SET CombinedDigest=?;", {mark})) {
    DOZLogging::LogError(logger_.SubLog("Failed to update Syncronization mark in the database"));
  }
}

bool Cache::Vacuum() const { return sqlite_utils::ExecuteSqlStatement(db_, "VACUUM;", nullptr, nullptr); }

}  // namespace plenar
