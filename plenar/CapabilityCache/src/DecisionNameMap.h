// A flat open-addressing map from text to a 32-bit number, filled once and then only read: the decision
// index's symbol and domain tables. The map stores views, so the texts must outlive it and stay in place.
// Cheaper to fill and to ask than a node-based map: one array, a short hash, no allocation per entry.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_NAME_MAP_H
#define PLENAR_CAPABILITY_CACHE_DECISION_NAME_MAP_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plenar {

class DecisionNameMap {
 public:
  static constexpr uint32_t NONE = 0;

  // The number stored for `text`, or NONE.
  uint32_t Find(std::string_view text) const {
    if (slots_.empty()) return NONE;
    for (std::size_t slot = Hash(text) & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      const Slot& entry = slots_[slot];
      if (entry.value == NONE) return NONE;
      if (entry.text == text) return entry.value;
    }
  }

  // The number stored for `text`; when there is none, stores and returns `value` (not NONE).
  uint32_t FindOrInsert(std::string_view text, uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    std::size_t slot = Hash(text) & (slots_.size() - 1);
    for (; slots_[slot].value != NONE; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot].text == text) return slots_[slot].value;
    }
    slots_[slot] = {text, value};
    ++size_;
    return value;
  }

  void Reserve(std::size_t count) {
    while ((count + 1) * 2 > slots_.size()) Grow();
  }

 private:
  struct Slot {
    std::string_view text;
    uint32_t value = NONE;
  };

  // FNV-1a: the texts are short names.
  static std::size_t Hash(std::string_view text) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001B3ULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (const Slot& entry : old) {
      if (entry.value != NONE) FindOrInsert(entry.text, entry.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace plenar

#endif
