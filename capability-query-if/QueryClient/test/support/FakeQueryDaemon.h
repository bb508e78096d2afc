// The daemon side of the capability query socket, for tests of the query client, the control library and
// plenarctl: a real UNIX-domain stream server that reads queries with the codec's daemon half and writes
// whatever the test's responder returns, and that can send the cache-invalidated notification to every
// connected client.
#ifndef QUERY_CLIENT_TEST_FAKE_QUERY_DAEMON_H
#define QUERY_CLIENT_TEST_FAKE_QUERY_DAEMON_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QueryItems.h"
#include "StreamCommunicatorIf.h"
#include "UnixStreamServerConnector.h"

namespace query_client_test {

// The system path of the daemon's query socket with the default name, and of its notification socket.
extern const char* const kDefaultQuerySocket;
extern const char* const kNotificationSocket;
// The system path of a query socket named `name` in the daemon's run-time directory.
std::string QuerySocketPath(const std::string& name);

class FakeQueryDaemon {
 public:
  // Returns the bytes to write for one query; an empty vector makes the daemon close that connection
  // without answering.
  using Responder = std::function<std::vector<uint8_t>(const capability_query_if::QueryRequestItem&)>;

  // Listens at `systemPath`, resolved under BRIMOR_ROOT (its directory is created), and starts accepting.
  explicit FakeQueryDaemon(const std::string& systemPath = kDefaultQuerySocket);
  ~FakeQueryDaemon();
  FakeQueryDaemon(const FakeQueryDaemon&) = delete;
  FakeQueryDaemon& operator=(const FakeQueryDaemon&) = delete;

  // The answers every query kind the way the daemon does, with fixed verdicts: actions and offerings
  // denied, level -1, no capabilities, reload done (return code 1).
  static std::vector<uint8_t> DefaultAnswer(const capability_query_if::QueryRequestItem& query);

  void SetResponder(Responder responder);
  // With `close`, every connection is closed right after its next answer is written (to cut an answer
  // short, for instance).
  void SetCloseAfterAnswer(bool close);
  // The queries read so far, in order of arrival.
  std::vector<capability_query_if::QueryRequestItem> Received() const;
  // Connections accepted so far, closed ones included.
  std::size_t ConnectionCount() const;
  // Wait (up to 20 s) until at least `count` connections were accepted or queries read.
  bool WaitForConnections(std::size_t count) const;
  bool WaitForQueries(std::size_t count) const;

  // Writes the notification frame to every open connection.
  void SendCacheInvalidated();
  // Closes every connection, keeps listening.
  void DisconnectClients();

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);
  bool WaitUntil(const std::function<bool()>& condition) const;

  std::unique_ptr<brimor_socket::UnixStreamServerConnector> server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;                                                      // guarded by mutex_
  Responder responder_;                                                        // guarded by mutex_
  bool closeAfterAnswer_ = false;                                              // guarded by mutex_
  std::vector<capability_query_if::QueryRequestItem> received_;                // guarded by mutex_
  std::vector<std::shared_ptr<brimor_socket::StreamCommunicatorIf>> clients_;  // guarded by mutex_
  std::vector<std::thread> workers_;                                           // guarded by mutex_
  std::mutex writeMutex_;  // one frame at a time on every connection
  std::thread acceptThread_;
};

// The daemon's update notification socket: every subscriber receives the current digest on connecting and
// each published digest afterwards, 32 characters without framing.
class FakeDigestNotifier {
 public:
  FakeDigestNotifier(const std::string& systemPath, std::string currentDigest);
  ~FakeDigestNotifier();
  FakeDigestNotifier(const FakeDigestNotifier&) = delete;
  FakeDigestNotifier& operator=(const FakeDigestNotifier&) = delete;

  void Publish(const std::string& digest);
  bool WaitForSubscribers(std::size_t count) const;
  // Closes every subscriber's connection.
  void DisconnectSubscribers();

 private:
  void AcceptLoop();

  std::unique_ptr<brimor_socket::UnixStreamServerConnector> server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;                                                          // guarded by mutex_
  std::string digest_;                                                             // guarded by mutex_
  std::vector<std::shared_ptr<brimor_socket::StreamCommunicatorIf>> subscribers_;  // guarded by mutex_
  std::thread acceptThread_;
};

}  // namespace query_client_test

#endif
