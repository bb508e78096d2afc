// What a brimor_query handle of the C interface holds: the query client of one connection, the lock that
// serialises the handle's calls, and the time-out its connections are made with.
#ifndef BRIMOR_QUERY_QUERY_HANDLE_H
#define BRIMOR_QUERY_QUERY_HANDLE_H

#include <memory>
#include <mutex>
#include <string>

#include "HandleRequest.h"

namespace brimor_query_lib {

class QueryHandle {
 public:
  QueryHandle(std::string socketPath, int timeoutMs);

  // Replaces the client (and so closes the connection) with one whose connections wait `timeoutMs`.
  void SetTimeout(int timeoutMs);
  capability_query_if::HandleRequest& Client() { return *client_; }
  std::mutex& Mutex() { return mutex_; }

 private:
  std::unique_ptr<capability_query_if::HandleRequest> MakeClient(int timeoutMs) const;

  const std::string socketPath_;
  std::mutex mutex_;
  std::unique_ptr<capability_query_if::HandleRequest> client_;
};

}  // namespace brimor_query_lib

#endif
