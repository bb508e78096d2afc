// Keys of four 32-bit fields, each with the ascending list of distinct numbers added for it: the decision
// index's grants and offers, a key such as (service, protocol, resource, action) with the ranks of the
// applications that have it. Each key is stored once however many applications share it, and "does any
// application in ranks [first, end) have this key" is one hash look-up and one binary search.
//
// Built by Add calls whose numbers never decrease from one call to the next, then Seal; then only read.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_POSTINGS_H
#define PLENAR_CAPABILITY_CACHE_DECISION_POSTINGS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "DecisionSlots.h"

namespace plenar {

class DecisionPostings {
 public:
  using Key = std::array<uint32_t, 4>;

  // REQUIRES: `number` is not below the number of any earlier Add; not sealed yet.
  void Add(const Key& key, uint32_t number) {
    const uint32_t hash = Hash(key);
    uint32_t k = slots_.Find(hash, [&](uint32_t n) { return keys_[n - 1] == key; });
    if (k == DecisionSlots::NONE) {
      keys_.push_back(key);
      k = static_cast<uint32_t>(keys_.size());
      slots_.Insert(hash, k);
    }
    pending_.emplace_back(k - 1, number);
  }

  // Groups the added numbers by key (a counting sort, which keeps each key's numbers ascending), drops
  // repeats and gives back every byte the building used.
  void Seal() {
    starts_.assign(keys_.size() + 1, 0);
    for (const auto& added : pending_) ++starts_[added.first + 1];
    for (std::size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
    numbers_.resize(pending_.size());
    {
      std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
      for (const auto& added : pending_) numbers_[next[added.first]++] = added.second;
    }
    std::vector<std::pair<uint32_t, uint32_t>>().swap(pending_);
    uint32_t kept = 0;
    for (std::size_t k = 0; k + 1 < starts_.size(); ++k) {
      const uint32_t begin = starts_[k];
      const uint32_t end = starts_[k + 1];
      starts_[k] = kept;
      for (uint32_t i = begin; i < end; ++i) {
        const uint32_t number = numbers_[i];
        if (i == begin || number != numbers_[kept - 1]) numbers_[kept++] = number;
      }
    }
    starts_.back() = kept;
    numbers_.resize(kept);
    numbers_.shrink_to_fit();
    keys_.shrink_to_fit();
    slots_.Fit();
  }

  // Whether `key` has a number in [first, end). REQUIRES: sealed.
  bool AnyIn(const Key& key, uint32_t first, uint32_t end) const {
    if (first >= end) return false;
    const uint32_t k = Find(key);
    if (k == DecisionSlots::NONE) return false;
    return AnyIn(k, first, end);
  }

  // 1 + the key's position, or NONE; with it, AnyIn asks the same key for several ranges.
  uint32_t Find(const Key& key) const {
    return slots_.Find(Hash(key), [&](uint32_t n) { return keys_[n - 1] == key; });
  }

  // REQUIRES: `k` came from Find and is not NONE.
  bool AnyIn(uint32_t k, uint32_t first, uint32_t end) const {
    if (first >= end) return false;
    const uint32_t* begin = numbers_.data() + starts_[k - 1];
    const uint32_t* last = numbers_.data() + starts_[k];
    // A range that covers the list's first number needs no search: the common case of a wide domain.
    if (*begin >= first) return *begin < end;
    const uint32_t* found = std::lower_bound(begin, last, first);
    return found != last && *found < end;
  }

 private:
  static uint32_t Hash(const Key& key) {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const uint32_t field : key) {
      h ^= field;
      h *= 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    return DecisionSlots::Mix(h);
  }

  std::vector<Key> keys_;
  std::vector<uint32_t> starts_;   // [k] = where key k's numbers start in numbers_; [keys] = their end
  std::vector<uint32_t> numbers_;  // every key's numbers, one key after the other, each ascending
  DecisionSlots slots_;            // 1 + key position, by the hash of the key
  std::vector<std::pair<uint32_t, uint32_t>> pending_;  // (key position, number) until Seal
};

}  // namespace plenar

#endif
