// The rules that turn a broker check into a question: actions, client identity, and the text a question
// may carry.
#include <gtest/gtest.h>
#include <string>

#include "AnswerCache.h"
#include "CheckRules.h"

namespace mosquitto_plenar {
namespace {

// A delivery maps to "subscribe", so it is judged by the receiver's subscribe grant. kUnsubscribe
// still maps to its own action name, since this mapping alone does not decide whether anything is
// asked.
TEST(CheckRulesTest, EachBrokerCheckAsksForItsAction) {
  const struct {
    BrokerCheck check;
    std::string action;
  } cases[] = {
      {BrokerCheck::kConnect, "connect"},     {BrokerCheck::kPublish, "publish"},
      {BrokerCheck::kSubscribe, "subscribe"}, {BrokerCheck::kUnsubscribe, "unsubscribe"},
      {BrokerCheck::kDeliver, "subscribe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ActionOf(c.check), c.action) << Describe(c.check);
}

// The identity is the canonical lowercase, compressed address. Empty means the client is refused:
// IPv4, IPv4-mapped IPv6, a host name, a zone suffix, empty text or null.
TEST(CheckRulesTest, OnlyIpv6AddressesIdentifyAClient) {
  const struct {
    const char* address;
    std::string identity;
  } cases[] = {
      {"fd00:7::a", "fd00:7::a"},
      {"FD00:0007:0000:0000:0000:0000:0000:000A", "fd00:7::a"},  // canonical, as plenar stores it
      {"::1", "::1"},
      {"127.0.0.1", ""},
      {"::ffff:127.0.0.1", ""},  // an IPv4 client of a dual-stack listener
      {"localhost", ""},
      {"fd00::1%lo", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientIdentity(c.address), c.identity) << (c.address ? c.address : "(null)");
  }
}

// Accepted is valid UTF-8 of at most kMaxTextLength bytes with no quote, semicolon, tab, newline,
// DEL or NUL. Empty text passes this rule. Rejected are Latin-1, truncated, overlong, surrogate
// and out-of-range byte sequences, and the NUL case needs its explicit length 8 to keep the byte.
TEST(CheckRulesTest, TextThatAQuestionMayNotCarryIsNamed) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"vehicle/speed", true},
      {"", true},
      {"#", true},
      {"vehicle/+/state", true},
      {"caf\xc3\xa9/menu", true},  // UTF-8 beyond ASCII
      {std::string(kMaxTextLength, 'a'), true},
      {std::string(kMaxTextLength + 1, 'a'), false},
      {"vehicle/speed'", false},
      {"a;DROP TABLE x", false},
      {std::string("tab\there"), false},
      {std::string("line\nbreak"), false},
      {std::string("del\x7f"), false},
      {std::string("nul\0byte", 8), false},
      {"\xf0\x9f\x9a\x97/speed", true},  // four bytes
      {"caf\xe9", false},                // Latin-1, not UTF-8
      {"\xc3", false},                   // cut short
      {"\xc0\xaf", false},               // overlong '/'
      {"\xed\xa0\x80", false},           // a surrogate
      {"\xf4\x90\x80\x80", false},       // above U+10FFFF
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextProblem(c.text).empty(), c.accepted) << Printable(c.text);
  }
}

TEST(CheckRulesTest, LogTextShowsNoControlBytesAndStaysShort) {
  EXPECT_EQ(Printable("vehicle/speed"), "vehicle/speed");
  // Each of newline, quote, semicolon and 0x01 becomes \x with two lowercase hex digits, while
  // letters stay as they are.
  EXPECT_EQ(Printable(std::string("a\nb'c;\x01", 7)), "a\\x0ab\\x27c\\x3b\\x01");
  // A 5000-byte text is cut to under 120 characters and states its full length.
  const std::string shown = Printable(std::string(5000, 'x'));
  EXPECT_LT(shown.size(), 120u);
  EXPECT_NE(shown.find("(5000 bytes)"), std::string::npos);
}

TEST(AnswerCacheTest, KeepsAnswersUntilClearedAndStartsAfreshWhenFull) {
  // Holds at most two answers.
  AnswerCache cache(2);
  bool allowed = false;
  EXPECT_FALSE(cache.Find(AnswerCache::Key("publish", "fd00::a", "t"), allowed));
  cache.Store(AnswerCache::Key("publish", "fd00::a", "t"), true);
  cache.Store(AnswerCache::Key("publish", "fd00::a", "u"), false);
  // ASSERT, so `allowed` is read only after Find reported a hit.
  ASSERT_TRUE(cache.Find(AnswerCache::Key("publish", "fd00::a", "t"), allowed));
  EXPECT_TRUE(allowed);
  ASSERT_TRUE(cache.Find(AnswerCache::Key("publish", "fd00::a", "u"), allowed));
  EXPECT_FALSE(allowed);
  // Another action, address or topic is another question.
  EXPECT_FALSE(cache.Find(AnswerCache::Key("subscribe", "fd00::a", "t"), allowed));
  EXPECT_FALSE(cache.Find(AnswerCache::Key("publish", "fd00::b", "t"), allowed));
  // The cache already holds two answers, so this store empties it first: only "v" remains and Size
  // is 1.
  cache.Store(AnswerCache::Key("publish", "fd00::a", "v"), true);
  EXPECT_EQ(cache.Size(), 1u);
  cache.Clear();
  EXPECT_FALSE(cache.Find(AnswerCache::Key("publish", "fd00::a", "v"), allowed));
}

}  // namespace
}  // namespace mosquitto_plenar
