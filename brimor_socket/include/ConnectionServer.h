// The accept loop that every stream server of the daemons shares: accepts on one listening endpoint, admits
// each connection through a ConnectionLimiter, keeps the admitted ones in a table so that Stop can close
// them, and serves each on a worker of its own from the thread handler, or leaves it to the owner (a
// subscriber that is only ever written to). A failed accept is logged and followed by a pause that Stop
// cuts short, so that a process out of descriptors never spins.
//
// `Session` is what the owner keeps per connection (its own write lock, a pending notification); servers
// that need nothing but the connection use StreamCommunicatorIf itself.
//
// Threads: Run on the accept thread (the server's own, made by Start); one worker per served connection;
// Open on the owner's thread before Run starts; Stop, Close, Sessions and Accepted on any thread. No lock of
// the server is held while `open` or `serve` runs or while a connection is written to. Lifetime: Stop, let
// Run return, then destroy; the destructor waits for every worker that may still use the server. Owners whose
// workers use the owner's other members call WaitForWorkers in their own destructor, before those members go.
#ifndef BRIMOR_SOCKET_CONNECTION_SERVER_H
#define BRIMOR_SOCKET_CONNECTION_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ConnectionLimiter.h"
#include "DOZLogging.h"
#include "DOZSubLogger.h"
#include "Mutex.h"
#include "StreamCommunicatorIf.h"
#include "StreamServerConnectorIf.h"
#include "ThreadHandler.h"
#include "WorkerTracker.h"

namespace brimor_socket {

template <class Session>
class ConnectionServer {
 public:
  static constexpr std::chrono::milliseconds kAcceptPause{1000};

  struct Handlers {
    // On the accept thread before each admission, e.g. to close connections whose peers have gone and that
    // no worker watches, so that they no longer count against the limits. May be empty.
    std::function<void()> tidy;
    // On the accept thread, for each admitted connection: its session, or null to refuse it (it is closed
    // at once). Empty when Session is StreamCommunicatorIf: the connection is its own session.
    std::function<std::shared_ptr<Session>(const std::shared_ptr<StreamCommunicatorIf>&)> open;
    // On the accept thread, right after the connection entered the table and before its worker starts:
    // a greeting sent here cannot be overtaken by a broadcast that walks the table. May be empty.
    std::function<void(const std::shared_ptr<Session>&)> entered;
    // On the connection's own worker; when it returns the connection is closed and leaves the table.
    // Empty: no worker, the connection stays in the table until Close or Stop.
    std::function<void(const std::shared_ptr<Session>&)> serve;
    // The thread name of the worker of the n-th admitted connection (from 1).
    std::function<std::string(unsigned long)> workerName;
  };

  // `name` starts every log line and names the limiter. `workers` may be null when no handler serves.
  ConnectionServer(std::string name, ConnectionLimiter::Limits limits,
                   std::shared_ptr<thread_handler::ThreadHandler> workers)
      : logger_(name), limiter_(name, limits), workers_(std::move(workers)) {}
  ~ConnectionServer() {
    Stop();
    Join();
    WaitForWorkers();
  }
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Makes `listener` the endpoint of the next Run, also after a Stop (a restart). Before Run's thread starts.
  void Open(std::shared_ptr<StreamServerConnectorIf> listener) EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    listener_ = std::move(listener);
    stopped_ = false;
  }

  // Runs Run(handlers) on an accept thread of the server's own, named `threadName` (at most 15 characters
  // are kept). A previous accept thread, ended by Stop, is joined first. False (logged) when the thread
  // cannot be made.
  bool Start(Handlers handlers, const std::string& threadName) {
    Join();
    try {
      acceptThread_ = std::thread([this, handlers = std::move(handlers)] { Run(handlers); });
    } catch (const std::system_error& error) {
      doz_logging::DOZLogging::LogError(logger_.SubEntry()
                                        << "Cannot start the accept thread: " << error.what());
      return false;
    }
    pthread_setname_np(acceptThread_.native_handle(), threadName.substr(0, 15).c_str());
    return true;
  }

  // After Stop: returns once the accept thread of Start has ended.
  void Join() {
    if (acceptThread_.joinable()) {
      acceptThread_.join();
    }
  }

  // Accepts until Stop; returns at once when Stop came first. Start runs it on a thread of its own.
  void Run(const Handlers& handlers) EXCLUDES(mutex_) {
    std::shared_ptr<StreamServerConnectorIf> listener;
    {
      thread_safety::MutexLock lock(mutex_);
      listener = listener_;
    }
    while (!stopped_ && listener) {
      std::shared_ptr<StreamCommunicatorIf> connection = listener->EstablishConnection();
      if (!connection) {
        PauseAfterFailure();
        continue;
      }
      if (handlers.tidy) {
        handlers.tidy();
      }
      ConnectionLimiter::Slot slot = limiter_.Admit(*connection);
      if (!slot) {
        connection->Disconnect();
        continue;
      }
      const std::shared_ptr<Session> session = OpenSession(handlers, connection);
      if (!session) {
        connection->Disconnect();
        continue;
      }
      const unsigned long number = ++accepted_;
      if (!Enter(connection, session, slot)) {
        continue;
      }
      if (handlers.entered) {
        handlers.entered(session);
      }
      if (handlers.serve) {
        StartWorker(handlers, connection, session, std::move(slot), number);
      }
    }
  }

  // Closes the listening endpoint and every connection in the table; Run and the workers end afterwards.
  void Stop() EXCLUDES(mutex_) {
    std::map<int, Entry> entries;
    std::shared_ptr<StreamServerConnectorIf> listener;
    {
      thread_safety::MutexLock lock(mutex_);
      stopped_ = true;
      entries.swap(entries_);
      listener = listener_;
      pause_.notify_all();
    }
    if (listener) {
      listener->CloseConnection();
    }
    for (auto& entry : entries) {
      entry.second.connection->Disconnect();
    }
  }

  // Closes `connection` and takes it out of the table (a worker that ends its connection early).
  void Close(const std::shared_ptr<StreamCommunicatorIf>& connection) EXCLUDES(mutex_) {
    Entry gone;
    {
      thread_safety::MutexLock lock(mutex_);
      // Found by pointer: a connection closed meanwhile no longer knows its socket handle.
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (entry->second.connection == connection) {
          gone = std::move(entry->second);
          entries_.erase(entry);
          break;
        }
      }
    }
    gone.slot.reset();  // free before the peer sees the end
    connection->Disconnect();
  }

  // The sessions of the connections in the table, in ascending order of their socket handles.
  std::vector<std::shared_ptr<Session>> Sessions() const EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Session>> sessions;
    sessions.reserve(entries_.size());
    for (const auto& entry : entries_) {
      sessions.push_back(entry.second.session);
    }
    return sessions;
  }

  // Connections admitted since construction; tests wait on it instead of on log lines.
  unsigned long Accepted() const { return accepted_; }
  bool Stopped() const { return stopped_; }

  // Returns once no worker of this server runs or waits to run.
  void WaitForWorkers() { tracker_.WaitUntilIdle(); }

 private:
  struct Entry {
    std::shared_ptr<StreamCommunicatorIf> connection;
    std::shared_ptr<Session> session;
    ConnectionLimiter::Slot slot;  // the connection's place while it is in the table and not served
  };

  std::shared_ptr<Session> OpenSession(const Handlers& handlers,
                                       const std::shared_ptr<StreamCommunicatorIf>& connection) {
    if (handlers.open) {
      return handlers.open(connection);
    }
    if constexpr (std::is_same_v<Session, StreamCommunicatorIf>) {
      return connection;
    } else {
      return nullptr;
    }
  }

  // False (connection closed) when Stop came meanwhile; checked under the table lock, so that Stop, which
  // empties the table under it, never leaves a connection open behind it.
  bool Enter(const std::shared_ptr<StreamCommunicatorIf>& connection, const std::shared_ptr<Session>& session,
             const ConnectionLimiter::Slot& slot) EXCLUDES(mutex_) {
    {
      thread_safety::MutexLock lock(mutex_);
      if (!stopped_) {
        // A handle number is reused only after its socket was closed, so an entry under it is stale.
        entries_[connection->GetSocketHandle()] = Entry{connection, session, slot};
        return true;
      }
    }
    connection->Disconnect();
    return false;
  }

  void StartWorker(const Handlers& handlers, const std::shared_ptr<StreamCommunicatorIf>& connection,
                   const std::shared_ptr<Session>& session, ConnectionLimiter::Slot slot,
                   unsigned long number) {
    // The connection holds its place until it is closed, or until the last copy of the work function is
    // gone when the thread handler does not start it. Given back before the close, not when the finished
    // worker is cleaned up later: a client that reconnects as soon as it sees the end must find it free.
    auto place = std::make_shared<ConnectionLimiter::Slot>(std::move(slot));
    std::function<void()> work = [this, serve = handlers.serve, connection, session, place] {
      serve(session);
      place->reset();
      Close(connection);
    };
    const std::string threadName = handlers.workerName ? handlers.workerName(number) : std::string();
    try {
      workers_->StartThread(tracker_.Track(std::move(work)), threadName);
    } catch (const std::system_error& error) {
      doz_logging::DOZLogging::LogError(logger_.SubEntry()
                                        << "Cannot start a worker for the connection: " << error.what());
      Close(connection);
    }
  }

  void PauseAfterFailure() EXCLUDES(mutex_) {
    thread_safety::MutexLock lock(mutex_);
    if (stopped_) {
      return;  // Stop closed the listening endpoint
    }
    doz_logging::DOZLogging::LogError(logger_.SubLog("Failed to open connection"));
    const auto end = std::chrono::steady_clock::now() + kAcceptPause;
    while (!stopped_ && lock.WaitUntil(pause_, end)) {
    }
  }

  const doz_logging::DOZSubLogger logger_;
  ConnectionLimiter limiter_;
  const std::shared_ptr<thread_handler::ThreadHandler> workers_;
  thread_handler::WorkerTracker tracker_;
  mutable thread_safety::Mutex mutex_;
  std::condition_variable pause_;  // Stop cuts the pause after a failed accept short
  std::shared_ptr<StreamServerConnectorIf> listener_ GUARDED_BY(mutex_);
  std::map<int, Entry> entries_ GUARDED_BY(mutex_);  // by socket handle
  std::atomic<bool> stopped_{false};
  std::atomic<unsigned long> accepted_{0};
  std::thread acceptThread_;  // touched only by Start, Join and the destructor
};

}  // namespace brimor_socket

#endif
