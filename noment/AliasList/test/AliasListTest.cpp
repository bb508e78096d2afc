/*
 * Exercises AliasList through its public methods: wildcard query matching on either side, fallback
 * to the default domain, the static and dynamic add and update rules, removal, authorisation and a
 * multithreaded run. Several tests capture the log with LogCapture and compare exact messages, so
 * wording changes in AliasList.cpp must be mirrored here. The table-driven tests run their cases
 * in order on one list, so later cases see the state that earlier ones left.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "AliasList.h"
#include "SocketTestSupport.h"

namespace {

using noment::AliasList;
using noment::AliasListItem;
using socket_test::LogCapture;

// The all-ones UID or GID, which a default AliasListItem holds and the list treats as any value.
constexpr unsigned int ANY = 0xFFFFFFFFu;

// The dynamic flag stays false here; the add method that receives the item decides what is stored.
AliasListItem Item(int pid, unsigned int uid, unsigned int gid, const std::string& domain) {
  AliasListItem item;
  item.pid = pid;
  item.uid = uid;
  item.gid = gid;
  item.domain = domain;
  return item;
}

using Domains = std::vector<std::string>;

TEST(AliasListItem, NewItemIsAWildcardStaticEntryWithoutDomain) {
  const AliasListItem item;
  EXPECT_EQ(item.pid, -1);
  EXPECT_EQ(item.uid, ANY);
  EXPECT_EQ(item.gid, ANY);
  EXPECT_EQ(item.domain, "");
  EXPECT_FALSE(item.dynamic);
}

TEST(AliasListQuery, MatchesEachFieldExactlyOrByWildcardOnEitherSide) {
  AliasList list;
  ASSERT_TRUE(list.AddAlias(Item(1, 2, 3, "exact.one")));
  ASSERT_TRUE(list.AddAlias(Item(-1, 1000, ANY, "user.thousand")));
  ASSERT_TRUE(list.SetDefaultDomain("fallback"));

  struct Case {
    const char* name;
    int pid;
    unsigned int uid;
    unsigned int gid;
    Domains expected;
  };
  // Trace: (1, ANY, 3) matches (1, 2, 3), and also (-1, 1000, ANY) because the query UID is a
  // wildcard and that entry has wildcard PID and GID. Two matches give the default. (1, 2, ANY)
  // fails the second entry on UID 1000 against 2, so it gets exact.one.
  const Case cases[] = {
      {"exact triple", 1, 2, 3, {"exact.one"}},
      {"one field off gives default", 1, 2, 4, {"fallback"}},
      {"entry wildcards match any pid and gid", 77, 1000, 5, {"user.thousand"}},
      {"query gid wildcard still exact on pid and uid", 1, 2, ANY, {"exact.one"}},
      {"query all wildcards matches both: default", -1, ANY, ANY, {"fallback"}},
      {"query uid wildcard matches both entries for pid 1", 1, ANY, 3, {"fallback"}},
      {"nothing matches", 5, 6, 7, {"fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.GetDomains(c.pid, c.uid, c.gid), c.expected);
  }
}

TEST(AliasListQuery, SeveralMatchesGiveTheDefaultOrNothingAndAreLogged) {
  AliasList list;
  list.AddAlias(Item(-1, ANY, ANY, "A"));
  list.AddAlias(Item(5, ANY, ANY, "B"));
  {
    LogCapture log;
    // No default is set yet, so two matches give an empty vector, and both matches are still
    // logged.
    EXPECT_EQ(list.GetDomains(5, 0, 0), Domains{});
    EXPECT_TRUE(log.Contains("Matching alias found: (ANY, ANY, ANY)"));
    EXPECT_TRUE(log.Contains("Matching alias found: (5, ANY, ANY)"));
  }
  // PID 6 matches only the all-wildcard entry A, so its domain is the single answer.
  EXPECT_EQ(list.GetDomains(6, 0, 0), Domains{"A"});
  list.SetDefaultDomain("D");
  LogCapture log;
  EXPECT_EQ(list.GetDomains(5, 0, 0), Domains{"D"});
  EXPECT_TRUE(log.Contains("Matching domain not found, using default alias"));
}

TEST(AliasListQuery, EmptyListWithoutDefaultGivesNothing) {
  AliasList list;
  EXPECT_EQ(list.GetDomains(1, 2, 3), Domains{});
  EXPECT_EQ(list.GetDomains(-1, ANY, ANY), Domains{});
}

TEST(AliasListDefault, SecondDefaultWarnsReplacesAndReportsFalse) {
  AliasList list;
  {
    LogCapture log;
    EXPECT_TRUE(list.SetDefaultDomain("first"));
    EXPECT_TRUE(log.Contains("Added default domain to alias list: first"));
  }
  LogCapture log;
  EXPECT_FALSE(list.SetDefaultDomain("second"));
  EXPECT_TRUE(log.Contains("Default alias already set"));
  // The second default replaced the first even though the call returned false.
  EXPECT_EQ(list.GetDomains(9, 9, 9), Domains{"second"});
}

TEST(AliasListStatic, AddLogsWildcardsAndSameTripleReplacesDomain) {
  AliasList list;
  {
    LogCapture log;
    EXPECT_TRUE(list.AddAlias(Item(-1, 1000, ANY, "first")));
    EXPECT_TRUE(log.Contains("Added to alias list: first, pid, uid, gid = NO_PID,1000,NO_GID"));
  }
  {
    LogCapture log;
    EXPECT_TRUE(list.AddAlias(Item(-1, 1000, ANY, "second")));
    // The update message prints raw numbers, unlike the add message with its wildcard words above.
    EXPECT_TRUE(log.Contains("Domain updated to alias list: second, pid, uid, gid = -1,1000,4294967295"));
  }
  // An empty domain for an existing triple is refused, so the query below still answers with the
  // second domain.
  EXPECT_FALSE(list.AddAlias(Item(-1, 1000, ANY, "")));
  EXPECT_EQ(list.GetDomains(3, 1000, 3), Domains{"second"});
}

TEST(AliasListDynamic, AddUpdateAndRefusalRules) {
  AliasList list;
  list.AddAlias(Item(1, 2, 3, "static.domain"));

  struct Case {
    const char* name;
    AliasListItem item;
    bool accepted;
    Domains afterwards;  // GetDomains for the item's triple
  };
  // The cases share one list in order: the second and third act on the triple the first added.
  // "static triple, other domain" passes the same-domain check and is refused because the entry is
  // static. The last case shows that a new triple with an empty domain is accepted and answered as
  // a single match.
  const Case cases[] = {
      {"new triple appended", Item(10, 20, 30, "dyn.one"), true, {"dyn.one"}},
      {"same triple, dynamic: domain replaced", Item(10, 20, 30, "dyn.two"), true, {"dyn.two"}},
      {"same triple, empty domain refused", Item(10, 20, 30, ""), false, {"dyn.two"}},
      {"static triple, other domain refused", Item(1, 2, 3, "other"), false, {"static.domain"}},
      {"static triple, same domain refused", Item(1, 2, 3, "static.domain"), false, {"static.domain"}},
      {"new triple, empty domain appended", Item(40, 50, 60, ""), true, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.AddDynamicAlias(c.item), c.accepted);
    EXPECT_EQ(list.GetDomains(c.item.pid, c.item.uid, c.item.gid), c.afterwards);
  }
}

TEST(AliasListDynamic, ConflictWithStaticEntryOfSameDomainIsWarned) {
  AliasList list;
  list.AddAlias(Item(1, 2, 3, "static.domain"));
  LogCapture log;
  // Only the same-domain refusal logs this warning, which names both the refused triple and the
  // stored one.
  EXPECT_FALSE(list.AddDynamicAlias(Item(1, 2, 3, "static.domain")));
  EXPECT_TRUE(
      log.Contains("Cannot not add dynamic alias: static.domain, pid, uid, gid = 1,2,3 conflicting "
                   "alias static.domain: 1,2,3"));
}

TEST(AliasListDynamic, AddAndUpdateAreLoggedWithPlainNumbers) {
  AliasList list;
  LogCapture log;
  list.AddDynamicAlias(Item(-1, ANY, 7, "x"));
  list.AddDynamicAlias(Item(-1, ANY, 7, "y"));
  EXPECT_TRUE(log.Contains("Added to alias list: x, pid, uid, gid = -1,4294967295,7"));
  EXPECT_TRUE(log.Contains("Domain updated to alias list: y, pid, uid, gid = -1,4294967295,7"));
}

TEST(AliasListRemove, OnlyTheFirstExactDynamicEntryIsRemoved) {
  AliasList list;
  list.AddAlias(Item(1, 2, 3, "static.domain"));
  list.AddDynamicAlias(Item(4, 5, 6, "dyn.a"));
  list.AddDynamicAlias(Item(7, 8, 9, "dyn.b"));

  EXPECT_FALSE(list.RemoveAlias(1, 2, 3));
  EXPECT_EQ(list.GetDomains(1, 2, 3), Domains{"static.domain"});
  EXPECT_FALSE(list.RemoveAlias(4, 5, ANY)) << "wildcards are compared as plain values";
  EXPECT_FALSE(list.RemoveAlias(11, 12, 13));
  EXPECT_TRUE(list.RemoveAlias(4, 5, 6));
  // The triple no longer matches any entry and no default is set, so the answer is empty.
  EXPECT_EQ(list.GetDomains(4, 5, 6), Domains{});
  EXPECT_FALSE(list.RemoveAlias(4, 5, 6));
  // Removing one dynamic entry leaves the other dynamic entries in place.
  EXPECT_EQ(list.GetDomains(7, 8, 9), Domains{"dyn.b"});
}

TEST(AliasListAuthorization, AuthorizedTriplesMatchByValueOrWildcard) {
  AliasList list;
  // With no authorised triples, nothing is allowed.
  EXPECT_FALSE(list.IsAliasAllowedToUseDynamicCollectionIf(1, 0, 0));
  list.AddAuthorizedAlias(7, ANY, ANY);
  list.AddAuthorizedAlias(-1, 1000, 100);

  struct Case {
    int pid;
    unsigned int uid;
    unsigned int gid;
    bool allowed;
  };
  // (123, 1000, 100) passes through the second triple's PID wildcard, and changing its UID or GID
  // by one breaks the match. PID 8 fails the first triple, whose ID wildcards do not help.
  const Case cases[] = {
      {7, 0, 0, true},        {7, 55, 66, true},       {8, 0, 0, false},
      {123, 1000, 100, true}, {123, 1000, 101, false}, {123, 1001, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + "," + std::to_string(c.uid) + "," + std::to_string(c.gid));
    EXPECT_EQ(list.IsAliasAllowedToUseDynamicCollectionIf(c.pid, c.uid, c.gid), c.allowed);
  }
}

// The server threads change and read the list at the same time; run under the sanitizers this catches
// an entry read outside the lock.
TEST(AliasListConcurrency, ParallelQueriesAndRegistrationsStayConsistent) {
  // Each thread works on its own PID 100+t with UID and GID 0, which never matches the static (1,
  // 1, 1) entry. Every query must therefore return just static.domain, whatever the other threads
  // are doing.
  AliasList list;
  list.AddAlias(Item(1, 1, 1, "static.domain"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 500; ++i) {
        // Each round appends a fresh entry, because the previous round removed it.
        list.AddDynamicAlias(Item(100 + t, 0, 0, "d" + std::to_string(i)));
        EXPECT_EQ(list.GetDomains(1, 1, 1), Domains{"static.domain"});
        list.RemoveAlias(100 + t, 0, 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every thread ends with a removal and no default is set, so each of its triples answers empty.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(list.GetDomains(100 + t, 0, 0), Domains{});
}

}  // namespace
