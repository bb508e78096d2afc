// A flat open-addressing table of 32-bit numbers, found by a 32-bit hash and an equality test the caller
// gives: the keys stay where they already are (a string pool, an array of tuples), and a slot is the hash
// and the number, 8 bytes. Filled once, fitted to its load, then only read. The decision index's maps are
// all built on it.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_SLOTS_H
#define PLENAR_CAPABILITY_CACHE_DECISION_SLOTS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plenar {

class DecisionSlots {
 public:
  static constexpr uint32_t NONE = 0;

  // The stored number with this hash for which `equal(number)` holds, or NONE.
  template <typename Equal>
  uint32_t Find(uint32_t hash, Equal equal) const {
    if (slots_.empty()) return NONE;
    for (std::size_t slot = Home(hash);; slot = Next(slot)) {
      const uint64_t entry = slots_[slot];
      const uint32_t number = static_cast<uint32_t>(entry);
      if (number == NONE) return NONE;
      if (static_cast<uint32_t>(entry >> 32) == hash && equal(number)) return number;
    }
  }

  // Stores `number` (not NONE) under `hash`. REQUIRES: no stored number has an equal key.
  void Insert(uint32_t hash, uint32_t number) {
    if ((size_ + 1) * 10 > slots_.size() * 7) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    Place(hash, number);
    ++size_;
  }

  // Makes room for `count` numbers in all without growing again.
  void Reserve(std::size_t count) {
    if (count * 10 > slots_.size() * 7) Rehash(count * 10 / 7 + 1);
  }

  // Shrinks the table to the size its numbers need at the load it grows at.
  void Fit() { Rehash(size_ * 10 / 7 + 1); }

  std::size_t Size() const { return size_; }

  // FNV-1a over the text, mixed so that the high bits, which pick the slot, depend on every byte.
  static uint32_t HashText(std::string_view text) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001B3ULL;
    }
    return Mix(h);
  }

  static uint32_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<uint32_t>(h >> 32);
  }

 private:
  // Any table size works: the hash is scaled to it rather than masked.
  std::size_t Home(uint32_t hash) const {
    return static_cast<std::size_t>((uint64_t{hash} * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }

  void Place(uint32_t hash, uint32_t number) {
    std::size_t slot = Home(hash);
    while (static_cast<uint32_t>(slots_[slot]) != NONE) slot = Next(slot);
    slots_[slot] = (uint64_t{hash} << 32) | number;
  }

  void Rehash(std::size_t capacity) {
    if (capacity < size_ + 1) capacity = size_ + 1;
    std::vector<uint64_t> old(capacity, 0);
    old.swap(slots_);
    for (const uint64_t entry : old) {
      if (static_cast<uint32_t>(entry) != NONE)
        Place(static_cast<uint32_t>(entry >> 32), static_cast<uint32_t>(entry));
    }
  }

  std::vector<uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace plenar

#endif
