// A fixed-size open-addressing hash set of five 32-bit fields, filled once and then only read. It holds
// the decision index's grants (domain key, service, protocol, resource, action) in one flat array, so a
// look-up is a hash and a few cache lines, with no allocation and no pointer chasing.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_KEY_SET_H
#define PLENAR_CAPABILITY_CACHE_DECISION_KEY_SET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plenar {

class DecisionKeySet {
 public:
  // The first field must not be 0: 0 marks an empty slot.
  using Key = std::array<uint32_t, 5>;

  // Sizes the table for `expected` keys; inserting more than that is allowed but slower.
  explicit DecisionKeySet(std::size_t expected = 0) { Resize(expected); }

  void Insert(const Key& key) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    std::size_t slot = Hash(key) & (slots_.size() - 1);
    while (slots_[slot][0] != 0) {
      if (slots_[slot] == key) return;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = key;
    ++size_;
  }

  bool Contains(const Key& key) const {
    std::size_t slot = Hash(key) & (slots_.size() - 1);
    while (slots_[slot][0] != 0) {
      if (slots_[slot] == key) return true;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    return false;
  }

  std::size_t Size() const { return size_; }

 private:
  static std::size_t Hash(const Key& key) {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const uint32_t field : key) {
      h ^= field;
      h *= 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }

  void Resize(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2 + 2) capacity *= 2;
    slots_.assign(capacity, Key{});
    size_ = 0;
  }

  void Grow() {
    std::vector<Key> old;
    old.swap(slots_);
    Resize(old.size());
    for (const Key& key : old) {
      if (key[0] != 0) Insert(key);
    }
  }

  std::vector<Key> slots_;
  std::size_t size_ = 0;
};

}  // namespace plenar

#endif
