#include <gtest/gtest.h>

#include "PolicyRules.h"

namespace {

using namespace policy_rules;

TEST(PolicyRules, ActionListsDomainsMessagingAndLevels) {
  // "all" grants every action only as the whole list, as the statements compare it.
  EXPECT_TRUE(ListsAction(",all,", "mute"));
  EXPECT_FALSE(ListsAction(",all,tune,", "mute"));
  EXPECT_TRUE(ListsAction(",all,tune,", "tune"));
  EXPECT_TRUE(ListsAction(",read,write,", "write"));
  EXPECT_FALSE(ListsAction(",read,write,", "rea"));

  EXPECT_TRUE(IsInDomain("navi.app.example", "app.example"));
  EXPECT_TRUE(IsInDomain("app.example", "app.example"));
  EXPECT_FALSE(IsInDomain("myapp.example", "app.example"));  // a name, not a text suffix
  EXPECT_FALSE(IsInDomain("example", "app.example"));

  EXPECT_TRUE(ComparesServiceAndResource("mqtt", "publish"));
  EXPECT_FALSE(ComparesServiceAndResource("mqtt", "connect"));
  EXPECT_TRUE(ComparesServiceAndResource("someip", "connect"));

  EXPECT_EQ(SecurityLevelNumber(0), 0);
  EXPECT_EQ(SecurityLevelNumber(8), 8);
  EXPECT_EQ(SecurityLevelNumber(-1), 4294967295);
  EXPECT_EQ(SecurityLevelNumber(-3), 4294967293);
}

}  // namespace
