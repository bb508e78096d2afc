// MQTT's topic rules as the plugin applies them: which filter matches or covers what, and the filters the
// plugin asks plenar about when the literal question is denied.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TopicFilter.h"

namespace mosquitto_plenar {
namespace {

TEST(TopicFilterTest, ValidFilters) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"a", true},       {"a/b", true},    {"#", true},   {"+", true},     {"a/#", true},
      {"a/+/b", true},   {"+/+", true},    {"/", true},   {"a//b", true},  {"$SYS/#", true},
      {"", false},       {"a/#/b", false}, {"a#", false}, {"a/b#", false}, {"a+", false},
      {"a/+b/c", false}, {"#/a", false},   {"##", false}, {"+#", false},   {"a/#/#", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFilter(c.text), c.valid) << c.text;
}

// Filters against topic names, as MQTT 5 describes them.
TEST(TopicFilterTest, FilterMatchesTopicName) {
  const struct {
    std::string filter;
    std::string topic;
    bool matches;
  } cases[] = {
      {"w/a", "w/a", true},
      {"w/a", "W/a", false},  // the plugin's matching is exact; plenar lowers the texts it compares
      {"w/#", "w/a", true},
      {"w/#", "w/a/b/c", true},
      {"w/#", "w", true},  // '#' also matches the parent level
      {"w/#", "wx", false},
      {"w/#", "x/a", false},
      {"#", "w/a", true},
      {"#", "/", true},
      {"w/+", "w/a", true},
      {"w/+", "w/a/b", false},
      {"w/+", "w", false},
      {"w/+", "w/", true},  // '+' matches an empty level
      {"+/+", "/a", true},
      {"+", "/a", false},
      {"/+", "/a", true},
      {"w/+/c", "w/b/c", true},
      {"w/+/c", "w/b/d", false},
      {"w//c", "w//c", true},
      {"w//c", "w/c", false},
      {"#", "$SYS/broker", false},  // no leading wildcard matches a '$' topic
      {"+/broker", "$SYS/broker", false},
      {"$SYS/#", "$SYS/broker", true},
      {"$SYS/+", "$SYS/broker", true},
      {"w/#", "w/$x", true},      // '$' only counts in the first level
      {"a/#/b", "a/x/b", false},  // not a filter
      {"w/a", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Covers(c.filter, c.topic), c.matches) << c.filter << " against " << c.topic;
  }
}

TEST(TopicFilterTest, GrantedFilterCoversRequestedFilter) {
  const struct {
    std::string granted;
    std::string requested;
    bool covers;
  } cases[] = {
      {"w/#", "w/+/x", true},     {"w/#", "w/#", true},  {"w/#", "w", true},       {"w/+", "w/#", false},
      {"w/+", "w/+", true},       {"w/a", "w/+", false}, {"+/+", "w/+", true},     {"w/+/x", "w/+/+", false},
      {"#", "#", true},           {"#", "+/x", true},    {"#", "$SYS/#", false},   {"+/#", "$SYS/a", false},
      {"$SYS/#", "$SYS/+", true}, {"w/#", "#", false},   {"w", "w/#", false},      {"+", "#", false},
      {"w/+/#", "w/a", true},     {"w/+/#", "w", false}, {"w/+/#", "w/a/b", true}, {"w/+", "w/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Covers(c.granted, c.requested), c.covers) << c.granted << " over " << c.requested;
  }
}

TEST(TopicFilterTest, CoveringFiltersOfATopicName) {
  const std::vector<std::string> expected = {"#",     "w/#",   "w/a/#", "+/#", "+/a/#",
                                             "w/+/#", "+/+/#", "+/a",   "w/+", "+/+"};
  std::vector<std::string> filters = CoveringFilters("w/a");
  EXPECT_EQ(std::set<std::string>(filters.begin(), filters.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(filters.front(), "#") << "the shortest '#' filter comes first";
  EXPECT_TRUE(CoveringFilters("a/#/b").empty());
  EXPECT_TRUE(CoveringFilters("").empty());
  filters = CoveringFilters("$SYS/x");
  for (const std::string& filter : filters) EXPECT_EQ(filter.compare(0, 4, "$SYS"), 0) << filter;
}

TEST(TopicFilterTest, CoveringFiltersStayWithinTheLevelBound) {
  std::string deep = "l1";
  for (int i = 2; i <= 20; ++i) deep += "/l" + std::to_string(i);
  const std::vector<std::string> filters = CoveringFilters(deep);
  EXPECT_EQ(filters.size(), (std::size_t{1} << (kMaxWildcardLevels + 1)) - 2);
  EXPECT_NE(std::find(filters.begin(), filters.end(), "l1/l2/#"), filters.end());
  EXPECT_NE(std::find(filters.begin(), filters.end(), "#"), filters.end());
  // A wildcard below the bound is not looked for.
  const std::string deeper = "l1/l2/l3/l4/l5/l6/l7/#";
  EXPECT_EQ(std::find(filters.begin(), filters.end(), deeper), filters.end());
}

// The filters asked about are exactly those a grant could hold to cover the request: every filter of a
// small alphabet is compared with Covers, for random requests. Seeds are printed so a failure replays.
TEST(TopicFilterTest, CoveringFiltersAreExactlyTheCoveringOnesWithinTheBound) {
  const std::vector<std::string> alphabet = {"a", "", "$s", "+", "#"};
  // Every filter of up to kMaxWildcardLevels + 1 levels over the alphabet: one level beyond the bound.
  std::vector<std::string> universe;
  std::vector<std::string> current = {""};
  for (std::size_t length = 1; length <= kMaxWildcardLevels + 1; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : current) {
      for (const std::string& level : alphabet) {
        const std::string text = length == 1 ? level : prefix + "/" + level;
        if (length < kMaxWildcardLevels + 1) next.push_back(text);
        if (IsValidFilter(text)) universe.push_back(text);
      }
    }
    current = std::move(next);
  }
  const auto wildcardsWithinBound = [](const std::string& filter) {
    std::size_t level = 1;
    for (const char c : filter) {
      if (c == '/') ++level;
      if ((c == '+' || c == '#') && level > kMaxWildcardLevels) return false;
    }
    return true;
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 40; ++round) {
    const std::string& requested = universe[random() % universe.size()];
    SCOPED_TRACE(requested);
    const std::vector<std::string> filters = CoveringFilters(requested);
    const std::set<std::string> asked(filters.begin(), filters.end());
    EXPECT_EQ(asked.size(), filters.size()) << "no filter twice";
    for (const std::string& granted : universe) {
      const bool expected =
          granted != requested && wildcardsWithinBound(granted) && Covers(granted, requested);
      EXPECT_EQ(asked.count(granted) == 1, expected) << granted;
    }
  }
}

TEST(TopicFilterTest, SharedSubscriptions) {
  const struct {
    std::string text;
    bool shared;
    std::string group;
    std::string filter;
  } cases[] = {
      {"$share/g1/t/ok", true, "g1", "t/ok"}, {"$share/g1/#", true, "g1", "#"}, {"$share/g1/", false, "", ""},
      {"$share//t", false, "", ""},           {"$share/g+/t", false, "", ""},   {"$share/g1", false, "", ""},
      {"t/$share/g1/x", false, "", ""},       {"$SHARE/g1/t", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string group;
    std::string filter;
    EXPECT_EQ(SplitSharedSubscription(c.text, group, filter), c.shared) << c.text;
    if (c.shared) {
      EXPECT_EQ(group, c.group);
      EXPECT_EQ(filter, c.filter);
    }
  }
}

}  // namespace
}  // namespace mosquitto_plenar
