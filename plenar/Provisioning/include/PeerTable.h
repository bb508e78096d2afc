// What the provisioning clients of the daemon know of the peers they hear: when each was last heard, the
// newest digest it announced that is not fetched yet, whether a fetch of it runs, and how its last fetch
// ended. Everything a stranger on the link can make the daemon keep or do is bounded here:
// - peer records per interface and in all: a newcomer beyond a bound replaces the peer least recently
//   heard (never one being fetched), with a log line; peers whose collection is stored here go only when
//   no other is left, so that strangers announcing more often than an honest peer cannot push it out;
// - fetches running at once per interface: an announcement that finds no free slot waits in its record
//   and the next fetch to end on that interface takes it up, a peer whose collection is stored here
//   first (strangers that hold their fetches as long as they may do not keep its changes out);
// - one fetch per peer per fetch interval: a fetch due before its peer's interval has passed is started
//   with a time not to begin before, and announcements in between only replace the digest waiting in the
//   record (the latest wins, taken up with Latest when the fetch begins), so a peer announcing a new digest
//   every few milliseconds is fetched at most once an interval, and always for its newest digest;
// - remote collections: CollectionToDrop names the one least recently heard when a new one would exceed
//   the bound.
//
// Threads: any; one mutex guards everything and no other lock is taken under it except inside the
// `stored` functions the caller hands in (the manifest cache's own locking).
#ifndef PLENAR_PROVISIONING_PEER_TABLE_H
#define PLENAR_PROVISIONING_PEER_TABLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "DOZSubLogger.h"
#include "Mutex.h"
#include "PeerFetch.h"
#include "ThreadAnnotations.h"

namespace plenar {

struct ProvisioningLimits {
  std::size_t peersPerInterface = 64;   // "provisioning-max-peers-per-interface"
  std::size_t remoteCollections = 128;  // "provisioning-max-remote-collections": peers and collections in all
  std::size_t fetchesPerInterface = 8;  // "provisioning-max-fetches-per-interface"
  std::chrono::milliseconds fetchInterval{1000};  // "provisioning-fetch-interval"
  // Bytes a second a peer must send at least; with the largest allowed reply it sets a fetch's deadline.
  unsigned long minTransferRate = 65536;  // "provisioning-min-transfer-rate"
};

// Counters for the administration socket.
struct ProvisioningStatistics {
  uint64_t peers = 0;              // records held now
  uint64_t fetchesStarted = 0;     // since start
  uint64_t fetchesActive = 0;      // running now
  uint64_t fetchesPeak = 0;        // most ever running at once
  uint64_t peersDropped = 0;       // records replaced by newcomers
  uint64_t ownAddressIgnored = 0;  // announcements from this computer's own addresses
  uint64_t untrustedIgnored = 0;   // announcements from addresses outside an interface's trust list
};

class PeerTable {
 public:
  using Clock = std::chrono::steady_clock;
  // The digest the manifest cache holds for a peer ("" for none).
  using StoredDigest = std::function<std::string(const std::string& peer)>;

  struct Fetch {
    std::string peer;
    std::string digest;           // "" when there is nothing to fetch
    Clock::time_point notBefore;  // the peer's fetch interval ends then
  };

  PeerTable();
  PeerTable(const PeerTable&) = delete;
  PeerTable& operator=(const PeerTable&) = delete;

  void SetLimits(const ProvisioningLimits& limits) EXCLUDES(mutex_);
  ProvisioningLimits Limits() const EXCLUDES(mutex_);

  // `peer` announced `digest` on `interfaceName`; `stored` is what the cache holds for it. Returns the
  // fetch to start (its slot taken; end it with Finished), or an empty digest: up to date, a fetch of the
  // peer runs, no slot is free, or `mayFetch` is false (the digest then waits in the record).
  Fetch Heard(const std::string& peer, const std::string& interfaceName, const std::string& digest,
              const std::string& stored, bool mayFetch, Clock::time_point now = Clock::now())
      EXCLUDES(mutex_);
  // The fetch of `record.peer` on `record.interfaceName` ended as `record` says; its slot is free again.
  // Returns the next fetch on that interface (its slot taken), if any: of the peers whose digest is not what
  // the cache holds already, the one whose interval ends first, then the one that has waited longest.
  Fetch Finished(const PeerFetch& record, const StoredDigest& stored, Clock::time_point now = Clock::now())
      EXCLUDES(mutex_);
  // A newer digest announced by `fetch.peer` since its fetch was handed out replaces `fetch.digest`.
  void Latest(Fetch& fetch) EXCLUDES(mutex_);

  // Of `collections` (the remote collections the cache holds), the one least recently heard when one more
  // would exceed the bound ("" when there is room). A collection no record was ever kept of counts as heard
  // before every other.
  std::string CollectionToDrop(const std::vector<std::string>& collections) const EXCLUDES(mutex_);

  void CountOwnAddressIgnored() EXCLUDES(mutex_);
  void CountUntrustedIgnored() EXCLUDES(mutex_);

  // The last fetch of every peer that has a record and was fetched, ordered by peer.
  std::vector<PeerFetch> LastFetches() const EXCLUDES(mutex_);
  ProvisioningStatistics Statistics() const EXCLUDES(mutex_);

  // Forgets every peer and count (tests run several daemons' clients in one process).
  void Clear() EXCLUDES(mutex_);

 private:
  struct Record {
    std::string interfaceName;
    Clock::time_point lastHeard;
    bool stored = false;  // its collection is stored here (it was when last heard, or its last fetch was)
    std::string wanted;   // newest announced digest not fetched yet
    Clock::time_point wantedSince;
    bool fetching = false;
    bool fetched = false;  // lastFetchStart and last are set
    Clock::time_point lastFetchStart;
    PeerFetch last;
  };

  // Makes room for a new record on `interfaceName`; false when every candidate is being fetched.
  bool Admit(const std::string& interfaceName) REQUIRES(mutex_);
  // Drops the least recently heard record that is not being fetched among those `eligible` accepts, one
  // whose collection is not stored here if there is any.
  bool DropLeastRecentlyHeard(const std::function<bool(const Record&)>& eligible, const std::string& why)
      REQUIRES(mutex_);
  // Takes a slot for `peer` and returns its fetch.
  Fetch Start(const std::string& peer, Record& record, Clock::time_point now) REQUIRES(mutex_);
  // When the record's interval ends (`now` when it was never fetched or its interval is over).
  Clock::time_point DueAt(const Record& record, Clock::time_point now) const REQUIRES(mutex_);

  mutable thread_safety::Mutex mutex_;
  ProvisioningLimits limits_ GUARDED_BY(mutex_);
  std::map<std::string, Record> records_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::size_t> active_ GUARDED_BY(mutex_);  // running fetches by interface
  ProvisioningStatistics statistics_ GUARDED_BY(mutex_);
  doz_logging::DOZSubLogger logger_;
};

}  // namespace plenar

#endif
