// The outcome of the last fetch of a peer's collection, as the administration socket shows it.
#ifndef PLENAR_PROVISIONING_PEER_FETCH_H
#define PLENAR_PROVISIONING_PEER_FETCH_H

#include <chrono>
#include <string>

namespace plenar {

struct PeerFetch {
  std::string peer;                            // the peer's IPv6 address, which names its collection
  std::string interfaceName;                   // where it was heard
  std::string announced;                       // the collection digest it announced
  std::chrono::system_clock::time_point time;  // when the fetch ended
  // "stored", "cannot connect", "no answer", "unreadable reply", "other digest than announced",
  // "rejected by the manifest cache", "stopped" (the client stopped first) or "not started" (no worker)
  std::string result;
};

}  // namespace plenar

#endif
