/*
 * Tests FailedConditions, which compares a query with one capability row and returns the names of
 * the conditions the row does not meet. The names come in the fixed order application, service,
 * protocol, resource and then action or port, and an empty result means the row grants the query.
 */
#include <gtest/gtest.h>

#include "Explanation.h"

namespace plenar {
namespace {

using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;
using Failed = std::vector<std::string>;

// The row's action is a comma-framed list, so "se" does not match ",set,". The query's application
// matches the row's FQN either whole or as the part after the dot, so "b12" does not match
// "door.ab12". For mqtt, connect compares neither service nor topic, while publish compares both.
TEST(Explanation, ClientRowsFailOnExactlyTheConditionsTheyMiss) {
  struct Case {
    const char* name;
    QueryAction query;
    ClientCapability row;  // domain: the FQN; action: the stored list
    Failed failed;
  };
  const Case cases[] = {
      {"grants",
       {"ab12", "someip", "door", "lock", "set"},
       {"door.ab12", "someip", "door", "lock", ",get,set,"},
       {}},
      {"row without resource grants every resource",
       {"ab12", "someip", "door", "lock", "set"},
       {"door.ab12", "someip", "door", "", ",set,"},
       {}},
      {"all actions",
       {"ab12", "someip", "door", "", "set"},
       {"door.ab12", "someip", "door", "", ",all,"},
       {}},
      {"query without resource needs a row without",
       {"ab12", "someip", "door", "", "set"},
       {"door.ab12", "someip", "door", "lock", ",set,"},
       {"resource"}},
      {"action is a whole element",
       {"ab12", "someip", "door", "", "se"},
       {"door.ab12", "someip", "door", "", ",set,"},
       {"action"}},
      {"the FQN itself",
       {"door.ab12", "someip", "door", "", "set"},
       {"door.ab12", "someip", "door", "", ",set,"},
       {}},
      {"a name that only ends alike",
       {"b12", "someip", "door", "", "set"},
       {"door.ab12", "someip", "door", "", ",set,"},
       {"application"}},
      {"everything",
       {"cd34", "http", "seat", "x", "get"},
       {"door.ab12", "someip", "door", "lock", ",set,"},
       {"application", "service", "protocol", "resource", "action"}},
      {"mqtt connect compares no topic",
       {"ab12", "mqtt", "broker", "", "connect"},
       {"door.ab12", "mqtt", "other", "topic/x", ",connect,"},
       {}},
      {"mqtt publish compares service and topic",
       {"ab12", "mqtt", "broker", "a/b", "publish"},
       {"door.ab12", "mqtt", "other", "a/c", ",publish,"},
       {"service", "resource"}},
  };
  for (const Case& c : cases) {
    // The query's own domain is passed as the application to compare with.
    EXPECT_EQ(FailedConditions(c.query, c.query.domain, c.row), c.failed) << c.name;
  }
}

// A query port of 0 matches any port of the row; 30502 fails only on "port". A query unlike the
// row in every field fails all four conditions.
TEST(Explanation, ServerRowsFailOnApplicationServiceProtocolAndPort) {
  const ServerCapability row{"door.ab12", "someip", "door", 30501, capability_query_if::kSecurityLevelNone};
  EXPECT_EQ(FailedConditions(QueryService{"ab12", "someip", "door", 0}, "ab12", row), Failed{});
  EXPECT_EQ(FailedConditions(QueryService{"ab12", "someip", "door", 30501}, "ab12", row), Failed{});
  EXPECT_EQ(FailedConditions(QueryService{"ab12", "someip", "door", 30502}, "ab12", row), Failed{"port"});
  EXPECT_EQ(FailedConditions(QueryService{"cd34", "http", "seat", 1}, "cd34", row),
            (Failed{"application", "service", "protocol", "port"}));
}

}  // namespace
}  // namespace plenar
