#include "TopicFilter.h"

namespace mosquitto_plenar {

namespace {

std::vector<std::string> Levels(const std::string& text) {
  std::vector<std::string> levels;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = text.find('/', begin);
    levels.push_back(text.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
    if (slash == std::string::npos) return levels;
    begin = slash + 1;
  }
}

std::string Join(const std::vector<std::string>& levels) {
  std::string text;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += '/';
    text += levels[i];
  }
  return text;
}

// The levels a covering filter may hold where the requested one holds `level`, at a depth where wildcards
// count; empty where no filter of this shape can cover it (a '#' needs a '#').
std::vector<std::string> Choices(const std::string& level) {
  if (level == "#") return {};
  if (level == "+") return {"+"};
  return {level, "+"};
}

// Appends every filter made of the choices for the first `count` levels of `requested`, then `tail`.
void Expand(const std::vector<std::string>& requested, std::size_t count,
            const std::vector<std::string>& tail, std::vector<std::string>& current,
            std::vector<std::string>& out) {
  if (current.size() == count) {
    std::vector<std::string> levels = current;
    levels.insert(levels.end(), tail.begin(), tail.end());
    out.push_back(Join(levels));
    return;
  }
  for (const std::string& choice : Choices(requested[current.size()])) {
    current.push_back(choice);
    Expand(requested, count, tail, current, out);
    current.pop_back();
  }
}

}  // namespace

bool HasWildcard(const std::string& text) { return text.find_first_of("+#") != std::string::npos; }

bool IsValidFilter(const std::string& filter) {
  if (filter.empty()) return false;
  const std::vector<std::string> levels = Levels(filter);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string& level = levels[i];
    if (level.find('#') != std::string::npos && (level != "#" || i + 1 != levels.size())) return false;
    if (level.find('+') != std::string::npos && level != "+") return false;
  }
  return true;
}

bool Covers(const std::string& granted, const std::string& requested) {
  if (!IsValidFilter(granted) || !IsValidFilter(requested)) return false;
  const std::vector<std::string> g = Levels(granted);
  const std::vector<std::string> r = Levels(requested);
  if ((g[0] == "+" || g[0] == "#") && !r[0].empty() && r[0][0] == '$') return false;
  std::size_t i = 0;
  for (; i < g.size(); ++i) {
    if (g[i] == "#") return true;
    if (i >= r.size() || r[i] == "#") return false;
    if (g[i] == "+") continue;
    if (r[i] == "+" || g[i] != r[i]) return false;
  }
  return i == r.size();
}

std::vector<std::string> CoveringFilters(const std::string& requested) {
  std::vector<std::string> out;
  if (!IsValidFilter(requested)) return out;
  const std::vector<std::string> r = Levels(requested);
  std::vector<std::string> current;
  // A '#' after the first k levels (its own level within the bound); k may reach the requested length, as
  // "w/#" matches "w".
  for (std::size_t k = 0; k < kMaxWildcardLevels && k <= r.size(); ++k) {
    if (k == r.size() && r.back() == "#") break;
    Expand(r, k, {"#"}, current, out);
  }
  // The same number of levels, '+' in some of the first ones and the rest as requested.
  const std::size_t free = r.size() < kMaxWildcardLevels ? r.size() : kMaxWildcardLevels;
  bool tailIsLiteral = true;
  for (std::size_t i = free; i < r.size(); ++i) tailIsLiteral &= !HasWildcard(r[i]);
  if (tailIsLiteral) {
    Expand(r, free, std::vector<std::string>(r.begin() + static_cast<std::ptrdiff_t>(free), r.end()), current,
           out);
  }
  std::vector<std::string> covering;
  for (const std::string& filter : out) {
    if (filter != requested && Covers(filter, requested)) covering.push_back(filter);
  }
  return covering;
}

bool SplitSharedSubscription(const std::string& text, std::string& group, std::string& filter) {
  static const std::string kPrefix = "$share/";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const std::size_t slash = text.find('/', kPrefix.size());
  if (slash == std::string::npos || slash == kPrefix.size() || slash + 1 == text.size()) return false;
  group = text.substr(kPrefix.size(), slash - kPrefix.size());
  if (HasWildcard(group)) return false;
  filter = text.substr(slash + 1);
  return true;
}

}  // namespace mosquitto_plenar
