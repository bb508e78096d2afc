// The C++ face of <brimor/query.h>: the same calls on a handle that closes itself, with standard strings
// and vectors. Everything is inline over the C functions, so the library's ABI stays the C one.
//
//   #include <brimor/query.hpp>       compile and link with: pkg-config --cflags --libs brimor-query
//
// Return values, blocking, threads and logging are those of <brimor/query.h>: 1/0 answers, BRIMOR_OK, or
// a negative BRIMOR_E_* code that brimor::ErrorText names. Nothing here throws except std::bad_alloc
// from the standard containers.
#ifndef BRIMOR_QUERY_HPP
#define BRIMOR_QUERY_HPP

#include <string>
#include <utility>
#include <vector>

#include "query.h"

namespace brimor {

inline std::string ErrorText(int code) { return brimor_strerror(code); }

struct ClientCapability {
  std::string domain, protocol, service, resource, action;
};

struct ServerCapability {
  std::string domain, protocol, service;
  unsigned int port = BRIMOR_ANY_PORT;
  int securityLevel = BRIMOR_ANY_LEVEL;
};

class QueryClient {
 public:
  // The daemon's socket of the client configuration; OpenError() tells whether the handle was made.
  QueryClient() { openError_ = brimor_open(&query_); }
  explicit QueryClient(const std::string& socketPath) {
    openError_ = brimor_open_socket(socketPath.c_str(), &query_);
  }
  ~QueryClient() { brimor_close(query_); }
  QueryClient(QueryClient&& other) noexcept
      : query_(std::exchange(other.query_, nullptr)), openError_(other.openError_) {}
  QueryClient& operator=(QueryClient&& other) noexcept {
    std::swap(query_, other.query_);
    std::swap(openError_, other.openError_);
    return *this;
  }
  QueryClient(const QueryClient&) = delete;
  QueryClient& operator=(const QueryClient&) = delete;

  int OpenError() const { return openError_; }
  int SetTimeout(int timeoutMs) { return brimor_set_timeout(query_, timeoutMs); }

  int IsAllowed(const std::string& domain, const std::string& protocol, const std::string& service,
                const std::string& resource, const std::string& action) {
    return brimor_is_allowed(query_, domain.c_str(), protocol.c_str(), service.c_str(), resource.c_str(),
                             action.c_str());
  }
  int MayOffer(const std::string& domain, const std::string& protocol, const std::string& service,
               unsigned int port) {
    return brimor_may_offer(query_, domain.c_str(), protocol.c_str(), service.c_str(), port);
  }
  int SecurityLevel(const std::string& domain, const std::string& protocol, const std::string& service,
                    unsigned int port, int& level) {
    return brimor_security_level(query_, domain.c_str(), protocol.c_str(), service.c_str(), port, &level);
  }

  // BRIMOR_OK with `rows` replaced by the matches, or a negative code (`rows` then empty).
  int ClientCapabilities(const ClientCapability& filter, std::vector<ClientCapability>& rows) {
    const brimor_client_capability wanted = {filter.domain.c_str(), filter.protocol.c_str(),
                                             filter.service.c_str(), filter.resource.c_str(),
                                             filter.action.c_str()};
    brimor_client_capability* list = nullptr;
    size_t count = 0;
    const int result = brimor_client_capabilities(query_, &wanted, &list, &count);
    rows.clear();
    for (size_t i = 0; i < count; ++i) {
      rows.push_back({list[i].domain, list[i].protocol, list[i].service, list[i].resource, list[i].action});
    }
    brimor_free(list);
    return result;
  }
  int ServerCapabilities(const ServerCapability& filter, std::vector<ServerCapability>& rows) {
    const brimor_server_capability wanted = {filter.domain.c_str(), filter.protocol.c_str(),
                                             filter.service.c_str(), filter.port, filter.securityLevel};
    brimor_server_capability* list = nullptr;
    size_t count = 0;
    const int result = brimor_server_capabilities(query_, &wanted, &list, &count);
    rows.clear();
    for (size_t i = 0; i < count; ++i) {
      rows.push_back(
          {list[i].domain, list[i].protocol, list[i].service, list[i].port, list[i].security_level});
    }
    brimor_free(list);
    return result;
  }

  int Fd() { return brimor_fd(query_); }
  int TakeChanges() { return brimor_take_changes(query_); }
  int WaitChange(int timeoutMs) { return brimor_wait_change(query_, timeoutMs); }

 private:
  brimor_query* query_ = nullptr;
  int openError_ = BRIMOR_E_INVALID_ARGUMENT;
};

}  // namespace brimor

#endif
