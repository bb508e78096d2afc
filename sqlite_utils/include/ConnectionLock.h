// Holds a connection's mutex for a scope (a no-op for a connection without one), so that several calls on
// the connection form one step for the other threads, or an error message belongs to the call that failed.
// The mutex is recursive: SQLite calls made while it is held take it again.
#ifndef SQLITE_UTILS_CONNECTION_LOCK_H
#define SQLITE_UTILS_CONNECTION_LOCK_H

#include <sqlite3.h>

namespace sqlite_utils {

class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace sqlite_utils

#endif
