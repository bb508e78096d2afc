/*
 * Tests the shared cache base through ItemCache, a small subclass with an Items table and the
 * DatabaseSync row. Storage is a real PersistentFileStorage rooted in a temporary directory
 * through BRIMOR_ROOT, so saved records are files the tests read, damage and inspect with the
 * sqlite3 shell. Log lines are captured from stderr and searched for the exact messages. Cases
 * cover a new database, reinitializing, the sync mark, saving and importing, other schema
 * versions, damaged records, failed saves, operations without a database, and VACUUM.
 */
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Cache.h"
#include "DOZLogging.h"
#include "PersistentFileStorage.h"
#include "SqliteUtils.h"
#include "TempDir.h"

namespace {

using plenar::PersistentFileStorage;
using Bytes = std::vector<unsigned char>;

// A cache with a small schema of its own, in the shape the daemon's caches use.
class ItemCache : public plenar::Cache {
 public:
  // The name "CapabilityCache" is the prefix every expected log message starts with.
  ItemCache(std::shared_ptr<plenar::PersistentFileStorageIf> storage, int version)
      : Cache("CapabilityCache", std::move(storage), version) {}

  // Inserts exactly one DatabaseSync row, which the sync mark UPDATE relies on.
  bool CreateTables() const override {
    return sqlite_utils::ExecuteSqlStatement(
        GetDatabase(),
        "CREATE TABLE IF NOT EXISTS Items(Name TEXT NOT NULL, Size INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS DatabaseSync( CombinedDigest TEXT      NOT NULL);"
        "INSERT INTO DatabaseSync(CombinedDigest) VALUES('');",
        nullptr, nullptr);
  }

  bool AddItem(const std::string& name, int size) const {
    return sqlite_utils::ExecuteBoundStatement(GetDatabase(), "INSERT INTO Items(Name, Size) VALUES(?, ?);",
                                               {name, size});
  }
  // Rows come as "name=size", sorted by name, so comparisons do not depend on insertion order.
  std::vector<std::string> Items() const {
    std::vector<std::string> rows;
    sqlite_utils::GetSqlRowStrings(GetDatabase(), "SELECT Name || '=' || Size FROM Items ORDER BY Name;",
                                   rows);
    return rows;
  }
  int Count(const std::string& sql) const { return sqlite_utils::GetSqlRowCount(GetDatabase(), sql); }
  bool Execute(const std::string& sql) const {
    return sqlite_utils::ExecuteSqlStatement(GetDatabase(), sql, nullptr, nullptr);
  }
  bool HasVersion(int version) const { return sqlite_utils::IsDBUpToDate(GetDatabase(), version); }
  bool IsOpen() const { return GetDatabase() != nullptr; }
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// Output of the sqlite3 shell run read-only on `file`.
std::string RunSqliteShell(const std::string& file, const std::string& sql) {
  // Stderr is merged into the output, and a failing shell adds its exit status, so a failure shows
  // up in the compared text.
  const std::string command = "sqlite3 -readonly -batch '" + file + "' \"" + sql + "\" 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    output += "[exit status " + std::to_string(status) + "]";
  return output;
}

class CacheTest : public ::testing::Test {
 public:  // the table-driven cases reach the helpers from lambdas
  void SetUp() override {
    // Points the storage into the temporary directory before any storage object is used.
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
    unsetenv("BRIMOR_LOG_LEVEL");
    // The verbose level is needed because several expected messages are logged with LogVerbose,
    // such as "Initializing database".
    doz_logging::DOZLogging::InitLogging("PLCT", doz_logging::kVerbose);
  }
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  std::string RecordPath(const std::string& key) const {
    // The file where PersistentFileStorage keeps the record for `key`, read and overwritten
    // directly by the damage cases.
    return root_.Path() + "/var/lib/adaptive/per/FileStoragePort/" + key;
  }

  // A cache of one run of the daemon with two items and the sync mark "mark-1", saved under the key.
  void SaveSample(int version, const std::string& key = "capability-cache") {
    // A separate cache and storage object stand for an earlier run of the daemon.
    ItemCache cache(std::make_shared<PersistentFileStorage>(), version);
    ASSERT_TRUE(cache.InitializeInMemoryDb());
    ASSERT_TRUE(cache.AddItem("alpha", 1));
    ASSERT_TRUE(cache.AddItem("beta", 2));
    cache.SaveSyncMark("mark-1");
    ASSERT_TRUE(cache.SaveDatabase(key));
  }

  static void StartCapture() { ::testing::internal::CaptureStderr(); }
  static std::string EndCapture() { return ::testing::internal::GetCapturedStderr(); }

  test_support::TempDir root_;
  std::shared_ptr<PersistentFileStorage> storage_ = std::make_shared<PersistentFileStorage>();
};

TEST_F(CacheTest, NewDatabaseHasSchemaVersionAndEmptySyncMark) {
  ItemCache cache(storage_, 2);
  // Construction opens nothing.
  EXPECT_FALSE(cache.IsOpen());
  StartCapture();
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  const std::string log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: Initializing database"), std::string::npos) << log;
  EXPECT_NE(log.find("CapabilityCache: Database initialized"), std::string::npos) << log;
  EXPECT_TRUE(cache.HasVersion(2));
  EXPECT_EQ(cache.LoadSyncMark(), "");
  EXPECT_EQ(cache.Count("SELECT COUNT(*) FROM DatabaseSync;"), 1);
}

TEST_F(CacheTest, InitializingAgainStartsOverWithOneEmptySchema) {
  ItemCache cache(storage_, 2);
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  ASSERT_TRUE(cache.AddItem("alpha", 1));
  cache.SaveSyncMark("old");
  StartCapture();
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  const std::string log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: Deleting old database"), std::string::npos) << log;
  EXPECT_TRUE(cache.Items().empty());
  EXPECT_EQ(cache.Count("SELECT COUNT(*) FROM DatabaseSync;"), 1);
  EXPECT_EQ(cache.LoadSyncMark(), "");
  EXPECT_TRUE(cache.HasVersion(2));
}

TEST_F(CacheTest, SyncMarkIsStoredVerbatim) {
  ItemCache cache(storage_, 2);
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  // The list includes text shaped like SQL and the empty mark; the row count staying at 1 shows
  // that SaveSyncMark updates the row and never adds one.
  for (const std::string mark : {"ab", "0123456789abcdef0123456789abcdef", "x'; DELETE FROM Items; --", ""}) {
    SCOPED_TRACE(mark);
    StartCapture();
    cache.SaveSyncMark(mark);
    EXPECT_EQ(cache.LoadSyncMark(), mark);
    const std::string log = EndCapture();
    EXPECT_NE(log.find("CapabilityCache: Saving SyncMark " + mark + " to database"), std::string::npos)
        << log;
    EXPECT_NE(log.find("CapabilityCache: SyncMark read from database = " + mark), std::string::npos) << log;
    EXPECT_EQ(cache.Count("SELECT COUNT(*) FROM DatabaseSync;"), 1);
  }
}

// The saved record is a plain SQLite database file: the sqlite3 shell reads version, sync mark and rows.
TEST_F(CacheTest, SavedImageIsASqliteFileAndImportsInANewRun) {
  StartCapture();
  SaveSample(2);
  const std::string saveLog = EndCapture();
  EXPECT_NE(saveLog.find("CapabilityCache: Saving database to Persistent Storage"), std::string::npos)
      << saveLog;
  EXPECT_EQ(RunSqliteShell(RecordPath("capability-cache"),
                           "PRAGMA user_version; SELECT CombinedDigest FROM DatabaseSync; "
                           "SELECT Name || '=' || Size FROM Items ORDER BY Name;"),
            "2\nmark-1\nalpha=1\nbeta=2\n");

  ItemCache cache(storage_, 2);
  StartCapture();
  EXPECT_EQ(cache.ImportDatabase("capability-cache"), "mark-1");
  const std::string log = EndCapture();
  for (const char* message : {"CapabilityCache: Importing database",
                              "SqliteUtils_ImportDatabase: Importing database capability-cache",
                              "CapabilityCache: ImportDatabase: database import successful"}) {
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  }
  EXPECT_EQ(cache.Items(), (std::vector<std::string>{"alpha=1", "beta=2"}));
  EXPECT_TRUE(cache.HasVersion(2));
  EXPECT_TRUE(cache.Vacuum());
  // The imported database takes further writes and saves them.
  ASSERT_TRUE(cache.AddItem("gamma", 3));
  ASSERT_TRUE(cache.SaveDatabase("capability-cache"));
  // Three rows show that the second save replaced the record.
  EXPECT_EQ(RunSqliteShell(RecordPath("capability-cache"), "SELECT COUNT(*) FROM Items;"), "3\n");
}

TEST_F(CacheTest, ImportWithoutRecordLeavesTheCacheEmpty) {
  ItemCache cache(storage_, 2);
  StartCapture();
  EXPECT_EQ(cache.ImportDatabase("capability-cache"), "");
  const std::string log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: ImportDatabase: database not found in Persistency Storage"),
            std::string::npos)
      << log;
  // When no record is found, no connection is opened.
  EXPECT_FALSE(cache.IsOpen());
}

TEST_F(CacheTest, ImageOfAnotherVersionStaysOpenUntilReinitialized) {
  SaveSample(5);
  ItemCache cache(storage_, 2);
  StartCapture();
  EXPECT_EQ(cache.ImportDatabase("capability-cache"), "");
  const std::string log = EndCapture();
  EXPECT_NE(
      log.find("SqliteUtils_IsDBUpToDate:  version does not match, expected version: 2 DB file version: 5"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("CapabilityCache: ImportDatabase: ignore DB, incompatible version"), std::string::npos)
      << log;
  ASSERT_TRUE(cache.IsOpen());
  // The imported database of version 5 stays open until InitializeInMemoryDb replaces it with
  // version 2.
  EXPECT_TRUE(cache.HasVersion(5));
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  EXPECT_TRUE(cache.HasVersion(2));
  EXPECT_TRUE(cache.Items().empty());
}

// Each case leaves a stored image that must not be used: the import returns "", logs the reason, opens
// nothing, and the cache then starts empty. Damaged storage records are gone afterwards.
TEST_F(CacheTest, UnusableStoredImagesLeaveTheCacheEmpty) {
  // In the truncated and altered cases the storage's own load fails with error code 5 and the
  // record is gone afterwards. In the last two cases the storage returns the bytes, but SQLite
  // cannot use them, and the record remains.
  const struct {
    const char* name;
    std::function<void(CacheTest&)> prepare;
    std::string message;
    bool recordRemains;
  } cases[] = {
      {"storage file truncated",
       [](CacheTest& t) {
         t.SaveSample(2);
         WriteFile(t.RecordPath("capability-cache"),
                   ReadFile(t.RecordPath("capability-cache")).substr(0, 100));
       },
       "CapabilityCache: ImportDatabase: aborted, loading database from Persistency Storage failed. "
       "Errorcode: 5",
       false},
      {"image missing",
       [](CacheTest& t) {
         t.SaveSample(2);
         ::unlink(t.RecordPath("capability-cache").c_str());
       },
       "CapabilityCache: ImportDatabase: database not found in Persistency Storage", false},
      {"image altered",
       [](CacheTest& t) {
         t.SaveSample(2);
         std::string image = ReadFile(t.RecordPath("capability-cache"));
         // Flipping one bit of the last byte keeps the size but changes the content.
         image[image.size() - 1] = static_cast<char>(image.back() ^ 0x20);
         WriteFile(t.RecordPath("capability-cache"), image);
       },
       "CapabilityCache: ImportDatabase: aborted, loading database from Persistency Storage failed. "
       "Errorcode: 5",
       false},
      {"not a database",
       [](CacheTest& t) { ASSERT_EQ(t.storage_->Store("capability-cache", Bytes(2048, 'q')), 0); },
       "CapabilityCache: ImportDatabase: could not import DB", true},
      {"database cut off, digest made to fit",
       [](CacheTest& t) {
         ItemCache big(t.storage_, 2);
         ASSERT_TRUE(big.InitializeInMemoryDb());
         // 300 rows of 200 characters make the file larger than three pages of 4096 bytes; keeping
         // the first two pages cuts the database off.
         for (int i = 0; i < 300; ++i)
           ASSERT_TRUE(big.AddItem(std::string(200, static_cast<char>('a' + i % 26)), i));
         ASSERT_TRUE(big.SaveDatabase("capability-cache"));
         const std::string whole = ReadFile(t.RecordPath("capability-cache"));
         ASSERT_GT(whole.size(), 3 * 4096u);
         // Storing the cut bytes through the storage gives them a matching record, so only the
         // SQLite import can reject them.
         ASSERT_EQ(t.storage_->Store("capability-cache", Bytes(whole.begin(), whole.begin() + 2 * 4096)), 0);
       },
       "CapabilityCache: ImportDatabase: could not import DB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    // A fresh storage object for each case, so nothing is carried over from the preparing one.
    ItemCache cache(std::make_shared<PersistentFileStorage>(), 2);
    StartCapture();
    EXPECT_EQ(cache.ImportDatabase("capability-cache"), "");
    const std::string log = EndCapture();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_FALSE(cache.IsOpen());
    EXPECT_EQ(::access(RecordPath("capability-cache").c_str(), F_OK) == 0, c.recordRemains);
    ASSERT_TRUE(cache.InitializeInMemoryDb());
    EXPECT_TRUE(cache.Items().empty());
    EXPECT_EQ(cache.LoadSyncMark(), "");
    // Removes the record so the next case starts without one.
    storage_->Unstore("capability-cache");
  }
}

TEST_F(CacheTest, FailedImportKeepsTheOpenDatabase) {
  ItemCache cache(storage_, 2);
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  ASSERT_TRUE(cache.AddItem("kept", 1));
  // No record exists yet, so the import fails and the items already stored stay.
  EXPECT_EQ(cache.ImportDatabase("capability-cache"), "");
  EXPECT_EQ(cache.Items(), std::vector<std::string>{"kept=1"});
  SaveSample(2);
  // A successful import replaces the open database, including its rows.
  EXPECT_EQ(cache.ImportDatabase("capability-cache"), "mark-1");
  EXPECT_EQ(cache.Items(), (std::vector<std::string>{"alpha=1", "beta=2"}));
}

TEST_F(CacheTest, SaveFailuresAreReported) {
  ItemCache closed(storage_, 2);
  StartCapture();
  // Without a database, serialization fails and no record file is written.
  EXPECT_FALSE(closed.SaveDatabase("capability-cache"));
  std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_SerializeDatabase: Cannot serialize database capability-cache, database "
                     "pointer is null"),
            std::string::npos)
      << log;
  EXPECT_EQ(::access(RecordPath("capability-cache").c_str(), F_OK), -1);

  ItemCache cache(storage_, 2);
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  StartCapture();
  EXPECT_FALSE(cache.SaveDatabase("no-slot-key"));
  log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: Problem storing database to persistent storage. Errorcode: 1"),
            std::string::npos)
      << log;

  // A file where the storage expects a directory makes storing fail with error code 3.
  root_.WriteFile("var/lib/adaptive/tee-secstorage/area2", "not a directory");
  StartCapture();
  EXPECT_FALSE(cache.SaveDatabase("capability-cache"));
  log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: Problem storing database to persistent storage. Errorcode: 3"),
            std::string::npos)
      << log;
}

// The sync mark calls and VACUUM do not throw or crash without a database; they fail, and the
// failures are logged.
TEST_F(CacheTest, OperationsWithoutDatabaseFailQuietly) {
  ItemCache cache(storage_, 2);
  StartCapture();
  EXPECT_EQ(cache.LoadSyncMark(), "");
  cache.SaveSyncMark("ab");
  EXPECT_FALSE(cache.Vacuum());
  const std::string log = EndCapture();
  EXPECT_NE(log.find("CapabilityCache: Failed to read SyncMark from database"), std::string::npos) << log;
  EXPECT_NE(log.find("CapabilityCache: Failed to update Syncronization mark in the database"),
            std::string::npos)
      << log;
}

TEST_F(CacheTest, VacuumReturnsFreePages) {
  ItemCache cache(storage_, 2);
  ASSERT_TRUE(cache.InitializeInMemoryDb());
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(cache.AddItem(std::string(300, 'v') + std::to_string(i), i));
  cache.SaveSyncMark("kept");
  // Deleting every row whose Size is 10 or more leaves 10 of the 500 rows and frees pages.
  ASSERT_TRUE(cache.Execute("DELETE FROM Items WHERE Size >= 10;"));
  EXPECT_GT(cache.Count("PRAGMA freelist_count;"), 0);
  ASSERT_TRUE(cache.SaveDatabase("capability-cache"));
  const size_t before = ReadFile(RecordPath("capability-cache")).size();

  StartCapture();
  EXPECT_TRUE(cache.Vacuum());
  const std::string log = EndCapture();
  EXPECT_NE(log.find("SqliteUtils_ExecuteSqlStatement: Executed successfully: VACUUM;"), std::string::npos)
      << log;
  // VACUUM empties the freelist while keeping the rows, the sync mark and the version, and the
  // image saved afterwards is smaller.
  EXPECT_EQ(cache.Count("PRAGMA freelist_count;"), 0);
  EXPECT_EQ(cache.Count("SELECT COUNT(*) FROM Items;"), 10);
  EXPECT_EQ(cache.LoadSyncMark(), "kept");
  EXPECT_TRUE(cache.HasVersion(2));
  ASSERT_TRUE(cache.SaveDatabase("capability-cache"));
  EXPECT_LT(ReadFile(RecordPath("capability-cache")).size(), before);
}

}  // namespace
