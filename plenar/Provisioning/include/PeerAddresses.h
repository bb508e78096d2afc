// Who may be a peer on an interface: never this computer itself (an announcement that carries one of its
// own addresses would make the daemon fetch its own collection and keep it as a stranger's), and, when the
// interface has a trust list, only the addresses and prefixes on it. "Own" are the addresses of the
// interface the announcement came in on and the addresses the daemon's servers listen on, wherever: a
// fetch from any other address of the computer reaches no server of ours.
//
// Threads: any; the cached address list has its own mutex.
#ifndef PLENAR_PROVISIONING_PEER_ADDRESSES_H
#define PLENAR_PROVISIONING_PEER_ADDRESSES_H

#include <chrono>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace plenar {

// The addresses an announcement must not come from, those of the interface read from the kernel at most
// once a second.
class LocalAddresses {
 public:
  explicit LocalAddresses(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}
  // The addresses the daemon's provisioning servers listen on (IPv6 texts). Before the first IsOwn.
  void SetServerAddresses(const std::vector<std::string>& addresses);

  // True when `address` (IPv6 text) is one of this computer's addresses now.
  bool IsOwn(const std::string& address) EXCLUDES(mutex_);

 private:
  const std::string interfaceName_;
  std::vector<in6_addr> servers_;
  thread_safety::Mutex mutex_;
  std::vector<in6_addr> addresses_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point readAt_ GUARDED_BY(mutex_);
  bool read_ GUARDED_BY(mutex_) = false;
};

// Addresses and prefixes ("fd00::1", "fe80::a0/124") allowed to provide collections; empty allows any.
class TrustList {
 public:
  TrustList() = default;
  // Entries that are no IPv6 address or prefix go to `rejected` and are left out.
  TrustList(const std::vector<std::string>& entries, std::vector<std::string>& rejected);

  bool Empty() const { return prefixes_.empty(); }
  bool Allows(const std::string& address) const;

  // The "trusted-peers" list of `interfaceName`'s element in the "network-config" array text; empty when
  // the element has none.
  static std::vector<std::string> EntriesFromNetworkConfig(const std::string& networkConfig,
                                                           const std::string& interfaceName);

 private:
  struct Prefix {
    in6_addr address;
    int length;
  };
  std::vector<Prefix> prefixes_;
};

}  // namespace plenar

#endif
