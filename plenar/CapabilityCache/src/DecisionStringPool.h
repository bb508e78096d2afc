// Every distinct text of the decision index stored once, back to back in one buffer, and named by a 32-bit
// id counted from 1 (0 is no text). Rows then hold ids instead of strings, equal texts compare as equal
// ids, and a text is found again by one hash look-up.
//
// Texts are handed out as views into the buffer: a view stays valid until the next Intern or Fit.
#ifndef PLENAR_CAPABILITY_CACHE_DECISION_STRING_POOL_H
#define PLENAR_CAPABILITY_CACHE_DECISION_STRING_POOL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "DecisionSlots.h"

namespace plenar {

class DecisionStringPool {
 public:
  static constexpr uint32_t NONE = DecisionSlots::NONE;

  DecisionStringPool() : ends_{0} {}

  // The id of `text`, stored first when new. Throws std::bad_alloc when the buffer would pass 4 GiB.
  uint32_t Intern(std::string_view text) {
    const uint32_t hash = DecisionSlots::HashText(text);
    const uint32_t found = slots_.Find(hash, [&](uint32_t id) { return View(id) == text; });
    if (found != NONE) return found;
    if (text.size() > UINT32_MAX - text_.size()) throw std::bad_alloc();
    text_.append(text.data(), text.size());
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    const uint32_t id = static_cast<uint32_t>(ends_.size() - 1);
    slots_.Insert(hash, id);
    return id;
  }

  // The id of `text`, or NONE when it is not stored.
  uint32_t Find(std::string_view text) const {
    return slots_.Find(DecisionSlots::HashText(text), [&](uint32_t id) { return View(id) == text; });
  }

  // REQUIRES: `id` was returned by Intern.
  std::string_view View(uint32_t id) const {
    return {text_.data() + ends_[id - 1], ends_[id] - ends_[id - 1]};
  }
  std::string Text(uint32_t id) const { return std::string(View(id)); }

  // Where the text of `id` starts in Buffer(), so that a part of it can be named by offset and length.
  uint32_t Offset(uint32_t id) const { return ends_[id - 1]; }
  std::string_view Buffer() const { return text_; }

  // Ids handed out so far: they run from 1 to Count().
  uint32_t Count() const { return static_cast<uint32_t>(ends_.size() - 1); }

  // Gives back what growing left unused, once every text is in.
  void Fit() {
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
    slots_.Fit();
  }

 private:
  std::string text_;
  std::vector<uint32_t> ends_;  // [id] = end of the text in text_; its start is ends_[id - 1]
  DecisionSlots slots_;         // ids, by the hash of their text
};

}  // namespace plenar

#endif
