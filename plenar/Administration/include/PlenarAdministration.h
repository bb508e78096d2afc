// The answers of plenar's administration socket: "status", "manifests", "explain" and "metrics", each as
// text for a person (the answer's "text") or, with "format":"json", as data. Reads only: no request
// changes the daemon's state.
//
// Threads: Handle on the administration server's thread; everything it reads is safe to read from any
// thread.
#ifndef PLENAR_ADMINISTRATION_PLENAR_ADMINISTRATION_H
#define PLENAR_ADMINISTRATION_PLENAR_ADMINISTRATION_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdminServer.h"
#include "ExchangeStatus.h"
#include "PeerFetch.h"
#include "PeerTable.h"
#include "PlenarIf.h"
#include "QueryStatistics.h"

namespace plenar {

class PlenarAdministration {
 public:
  struct Sources {
    std::string version;
    std::shared_ptr<PlenarIf> core;
    const QueryStatistics* statistics = nullptr;  // outlives this object
    std::function<std::vector<PeerFetch>()> peers;
    std::function<ProvisioningStatistics()> provisioning;
    std::function<std::vector<InterfaceState>()> interfaces;  // the exchange per network interface
  };

  // The uptime counts from here.
  explicit PlenarAdministration(Sources sources);

  std::string Handle(const admin_socket::AdminServer::Request& request) const;

 private:
  using Arguments = std::map<std::string, std::string>;
  std::string Status(bool json) const;
  std::string Manifests(const Arguments& arguments, bool json) const;
  std::string Metrics(bool json) const;
  std::string Explain(const Arguments& arguments, bool json) const;

  const Sources sources_;
  const std::chrono::system_clock::time_point started_;
  const std::chrono::steady_clock::time_point startedSteady_;
};

// "2026-12-13T22:51:52Z"; "never" for the epoch.
std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace plenar

#endif
