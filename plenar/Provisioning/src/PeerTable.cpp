/*
 * Tracks every peer heard announcing a collection and decides when each may be fetched. It bounds
 * peers per interface, peers overall and fetches running at once per interface. Heard records an
 * announcement and may return a Fetch with a non-empty digest, which takes a slot. Each such Fetch
 * must be reported back through Finished, which frees the slot and picks the next waiting peer on
 * that interface. All state sits under one mutex; Admit, DropLeastRecentlyHeard, Start and DueAt
 * expect it already held.
 */
#include "PeerTable.h"

#include <algorithm>
#include <tuple>

#include "DOZLogging.h"

namespace plenar {

using doz_logging::DOZLogging;

PeerTable::PeerTable() : logger_("ProvisioningPeers") {}

void PeerTable::SetLimits(const ProvisioningLimits& limits) {
  thread_safety::MutexLock lock(mutex_);
  limits_ = limits;
  // A record needs a slot to ever be fetched, and a bound of 0 would keep no peer at all.
  limits_.peersPerInterface = std::max<std::size_t>(limits_.peersPerInterface, 1);
  limits_.remoteCollections = std::max<std::size_t>(limits_.remoteCollections, 1);
  limits_.fetchesPerInterface = std::max<std::size_t>(limits_.fetchesPerInterface, 1);
  // The transfer rate is also kept at least 1, because ProvisioningClient::FetchDeadline divides
  // by it.
  limits_.minTransferRate = std::max<unsigned long>(limits_.minTransferRate, 1);
}

ProvisioningLimits PeerTable::Limits() const {
  thread_safety::MutexLock lock(mutex_);
  return limits_;
}

PeerTable::Fetch PeerTable::Heard(const std::string& peer, const std::string& interfaceName,
                                  const std::string& digest, const std::string& stored, bool mayFetch,
                                  Clock::time_point now) {
  thread_safety::MutexLock lock(mutex_);
  auto entry = records_.find(peer);
  if (entry == records_.end()) {
    // An unknown peer gets a record only if Admit finds room. Otherwise its announcement is
    // ignored and an empty Fetch is returned.
    if (!Admit(interfaceName)) return {};
    entry = records_.emplace(peer, Record{}).first;
  }
  Record& record = entry->second;
  record.interfaceName = interfaceName;
  record.lastHeard = now;
  // stored means a collection from this peer is held here; DropLeastRecentlyHeard and Finished
  // rank by it.
  record.stored = !stored.empty();
  // An announced digest that matches the stored one leaves nothing to fetch, and any pending wish
  // is withdrawn.
  if (digest == stored) {
    record.wanted.clear();
    return {};
  }
  // wantedSince moves only when the digest changes, so repeated announcements of one digest keep
  // their place in the waiting order.
  if (record.wanted != digest) {
    record.wanted = digest;
    record.wantedSince = now;
  }
  // When no fetch may start, the digest stays in record.wanted, and a later Finished on the same
  // interface can start it.
  if (!mayFetch || record.fetching || active_[interfaceName] >= limits_.fetchesPerInterface) return {};
  return Start(peer, record, now);
}

PeerTable::Fetch PeerTable::Finished(const PeerFetch& ended, const StoredDigest& stored,
                                     Clock::time_point now) {
  thread_safety::MutexLock lock(mutex_);
  // operator[] creates the counter if needed. The decrement stops at 0, for instance after Clear
  // emptied active_ while a fetch was still running.
  std::size_t& active = active_[ended.interfaceName];
  if (active > 0) --active;
  statistics_.fetchesActive = statistics_.fetchesActive > 0 ? statistics_.fetchesActive - 1 : 0;
  const auto entry = records_.find(ended.peer);
  if (entry != records_.end()) {
    entry->second.fetching = false;
    entry->second.last = ended;
    if (ended.result == "stored") entry->second.stored = true;
  }
  // A peer whose collection is stored here, then the one whose interval ends first, then the one that
  // waited longest.
  Record* next = nullptr;
  const std::string* nextPeer = nullptr;
  for (auto& candidate : records_) {
    Record& record = candidate.second;
    if (record.interfaceName != ended.interfaceName || record.wanted.empty() || record.fetching) continue;
    // stored() returns the digest now held for that peer; if it already equals the wish, the wish
    // is met and is dropped.
    if (stored(candidate.first) == record.wanted) {
      record.wanted.clear();
      continue;
    }
    // In the tuple, false sorts before true, so a peer with a stored collection comes first. For
    // example, stored peer A due in 5 s beats unstored peer B due now; between two stored peers,
    // the earlier DueAt wins, then the earlier wantedSince.
    if (next == nullptr || std::make_tuple(!record.stored, DueAt(record, now), record.wantedSince) <
                               std::make_tuple(!next->stored, DueAt(*next, now), next->wantedSince)) {
      next = &record;
      nextPeer = &candidate.first;
    }
  }
  if (next == nullptr) return {};
  return Start(*nextPeer, *next, now);
}

void PeerTable::Latest(Fetch& fetch) {
  thread_safety::MutexLock lock(mutex_);
  const auto entry = records_.find(fetch.peer);
  // Swaps in the newest digest heard while the worker waited. If there is none, the fetch keeps
  // the digest it was started with.
  if (entry == records_.end() || entry->second.wanted.empty()) return;
  fetch.digest = std::move(entry->second.wanted);
  entry->second.wanted.clear();
}

std::string PeerTable::CollectionToDrop(const std::vector<std::string>& collections) const {
  thread_safety::MutexLock lock(mutex_);
  // Below the bound nothing need go. With a bound of 4, three collections return "", and a fourth
  // makes one of them the candidate.
  if (collections.size() < limits_.remoteCollections) return "";
  std::string oldest;
  Clock::time_point oldestHeard = Clock::time_point::max();
  for (const std::string& collection : collections) {
    const auto entry = records_.find(collection);
    // Being fetched, it is about to be renewed; never the one to go.
    if (entry != records_.end() && entry->second.fetching) continue;
    const Clock::time_point heard =
        entry != records_.end() ? entry->second.lastHeard : Clock::time_point::min();
    // On equal times the first in the list stays the choice. If every collection is being fetched,
    // the result is "".
    if (oldest.empty() || heard < oldestHeard) {
      oldest = collection;
      oldestHeard = heard;
    }
  }
  return oldest;
}

void PeerTable::CountOwnAddressIgnored() {
  thread_safety::MutexLock lock(mutex_);
  ++statistics_.ownAddressIgnored;
}

void PeerTable::CountUntrustedIgnored() {
  thread_safety::MutexLock lock(mutex_);
  ++statistics_.untrustedIgnored;
}

std::vector<PeerFetch> PeerTable::LastFetches() const {
  thread_safety::MutexLock lock(mutex_);
  std::vector<PeerFetch> fetches;
  for (const auto& entry : records_) {
    // Only peers fetched at least once and reported back through Finished, which fills last.peer,
    // are listed.
    if (entry.second.fetched && !entry.second.last.peer.empty()) fetches.push_back(entry.second.last);
  }
  return fetches;
}

ProvisioningStatistics PeerTable::Statistics() const {
  thread_safety::MutexLock lock(mutex_);
  ProvisioningStatistics statistics = statistics_;
  // The peer count is taken from the records at the time of the call rather than kept as a
  // counter.
  statistics.peers = records_.size();
  return statistics;
}

void PeerTable::Clear() {
  thread_safety::MutexLock lock(mutex_);
  records_.clear();
  active_.clear();
  // Limits survive Clear; only peers, slots and counters start over.
  statistics_ = {};
}

bool PeerTable::Admit(const std::string& interfaceName) {
  std::size_t onInterface = 0;
  for (const auto& entry : records_) onInterface += entry.second.interfaceName == interfaceName ? 1 : 0;
  // At the per-interface bound, the least recently heard peer on that interface must go first. If
  // every one of them is being fetched, the newcomer is refused. Example: bound 2, one of two
  // peers fetching, so the other is forgotten.
  if (onInterface >= limits_.peersPerInterface &&
      !DropLeastRecentlyHeard([&](const Record& record) { return record.interfaceName == interfaceName; },
                              std::to_string(onInterface) + " peers on " + interfaceName)) {
    return false;
  }
  // Then the overall bound must also have room, which may cost a peer on any interface.
  return records_.size() < limits_.remoteCollections ||
         DropLeastRecentlyHeard([](const Record&) { return true; },
                                std::to_string(records_.size()) + " peers in all");
}

bool PeerTable::DropLeastRecentlyHeard(const std::function<bool(const Record&)>& eligible,
                                       const std::string& why) {
  auto oldest = records_.end();
  for (auto entry = records_.begin(); entry != records_.end(); ++entry) {
    if (entry->second.fetching || !eligible(entry->second)) continue;
    // false sorts first, so peers with nothing stored here are forgotten before those holding a
    // collection, and within each group the least recently heard goes first.
    if (oldest == records_.end() || std::make_pair(entry->second.stored, entry->second.lastHeard) <
                                        std::make_pair(oldest->second.stored, oldest->second.lastHeard)) {
      oldest = entry;
    }
  }
  if (oldest == records_.end()) return false;
  DOZLogging::LogInfo(logger_.SubLog("Peer " + oldest->first + " forgotten: least recently heard of " + why));
  records_.erase(oldest);
  ++statistics_.peersDropped;
  return true;
}

PeerTable::Fetch PeerTable::Start(const std::string& peer, Record& record, Clock::time_point now) {
  // The fetch may begin now, or once fetchInterval has passed since this peer's last start.
  const Clock::time_point begin = DueAt(record, now);
  record.fetching = true;
  record.fetched = true;
  record.lastFetchStart = begin;
  // The wanted digest moves into the Fetch; the clear after it leaves the record's wish in a known
  // empty state.
  Fetch fetch{peer, std::move(record.wanted), begin};
  record.wanted.clear();
  ++active_[record.interfaceName];
  ++statistics_.fetchesStarted;
  ++statistics_.fetchesActive;
  statistics_.fetchesPeak = std::max(statistics_.fetchesPeak, statistics_.fetchesActive);
  return fetch;
}

PeerTable::Clock::time_point PeerTable::DueAt(const Record& record, Clock::time_point now) const {
  // A peer never fetched is due now. For one started at t with a 30 s interval, a call at t+10 s
  // gives t+30 s, and a call at t+40 s gives t+40 s.
  return record.fetched ? std::max(now, record.lastFetchStart + limits_.fetchInterval) : now;
}

}  // namespace plenar
