// The decision index's storage pieces on their own: the slot table under colliding hashes, the string
// pool across growth and fitting, and the postings against a plain set on random inputs.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DecisionPostings.h"
#include "DecisionSlots.h"
#include "DecisionStringPool.h"

namespace {

using plenar::DecisionPostings;
using plenar::DecisionSlots;
using plenar::DecisionStringPool;

TEST(DecisionSlots, FindsEveryNumberAmongCollidingHashesBeforeAndAfterFit) {
  DecisionSlots slots;
  EXPECT_EQ(slots.Find(7, [](uint32_t) { return true; }), DecisionSlots::NONE);
  // Keys are the numbers themselves; half share one hash, so they probe past each other and wrap around.
  std::vector<uint32_t> hashes;
  for (uint32_t n = 1; n <= 200; ++n) {
    hashes.push_back(n % 2 ? 0xFFFFFFFFu : n * 2654435761u);
    slots.Insert(hashes.back(), n);
  }
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(slots.Size(), 200u);
    for (uint32_t n = 1; n <= 200; ++n) {
      EXPECT_EQ(slots.Find(hashes[n - 1], [n](uint32_t found) { return found == n; }), n);
    }
    EXPECT_EQ(slots.Find(0xFFFFFFFFu, [](uint32_t found) { return found == 1000; }), DecisionSlots::NONE);
  };
  check("grown");
  slots.Fit();
  check("fitted");
}

TEST(DecisionStringPool, OneIdPerTextAndViewsThatSurviveGrowthAndFit) {
  DecisionStringPool pool;
  EXPECT_EQ(pool.Find(""), DecisionStringPool::NONE);
  // Texts that are prefixes and suffixes of each other, the empty text, and enough of them to grow.
  std::vector<std::string> texts = {"", "a", "ab", "abc", "b", "bc", "c", ",read,", "read"};
  for (int i = 0; i < 500; ++i) texts.push_back("app" + std::to_string(i) + ".zone" + std::to_string(i % 7));
  std::map<std::string, uint32_t> ids;
  for (const std::string& text : texts) ids[text] = pool.Intern(text);
  EXPECT_EQ(pool.Count(), ids.size());
  std::set<uint32_t> distinct;
  for (const auto& [text, id] : ids) distinct.insert(id);
  EXPECT_EQ(distinct.size(), ids.size());

  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& [text, id] : ids) {
      EXPECT_EQ(pool.Intern(text), id) << text;
      EXPECT_EQ(pool.Find(text), id) << text;
      EXPECT_EQ(pool.View(id), text);
      EXPECT_EQ(pool.Buffer().substr(pool.Offset(id), text.size()), text);
    }
    for (const char* absent : {"abcd", "app1.zone2", " a", "A"})
      EXPECT_EQ(pool.Find(absent), DecisionStringPool::NONE);
  };
  check("grown");
  pool.Fit();
  check("fitted");
}

// Random keys (some with "any" fields of 0) and ascending numbers with repeats, asked for random ranges:
// the same answers as a plain set of (key, number).
TEST(DecisionPostings, AnyInEqualsAPlainSetOnRandomInputs) {
  for (const uint32_t seed : {1u, 2u, 3u, 42u, 977u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&random](uint32_t n) {
      return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    const auto key = [&] { return DecisionPostings::Key{below(4), 1 + below(3), below(3), below(5)}; };
    DecisionPostings postings;
    std::set<std::pair<DecisionPostings::Key, uint32_t>> added;
    uint32_t number = below(3);
    for (int i = 0; i < 2000; ++i) {
      number += below(4) == 0 ? 1 + below(20) : 0;
      const DecisionPostings::Key k = key();
      postings.Add(k, number);
      added.emplace(k, number);
    }
    postings.Seal();
    for (int i = 0; i < 3000; ++i) {
      const DecisionPostings::Key k = key();
      const uint32_t first = below(number + 5);
      const uint32_t end = below(4) == 0 ? first : first + below(40);
      const auto at = added.lower_bound({k, first});
      const bool expected = at != added.end() && at->first == k && at->second < end;
      ASSERT_EQ(postings.AnyIn(k, first, end), expected)
          << k[0] << "," << k[1] << "," << k[2] << "," << k[3] << " in [" << first << ", " << end << ")";
    }
    EXPECT_EQ(postings.Find({9, 9, 9, 9}), DecisionSlots::NONE);
  }
}

}  // namespace
