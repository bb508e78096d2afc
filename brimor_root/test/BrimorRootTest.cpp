/*
 * Checks ResolvePath over a table of roots and paths. BRIMOR_ROOT is set or unset before each case
 * and unset at the end, so later tests run without a root.
 */
#include "BrimorRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

struct Case {
  const char* root;  // nullptr: unset
  const char* path;
  const char* expected;
};

TEST(BrimorRoot, ResolvesAbsolutePathsBelowTheRoot) {
  const Case cases[] = {
      {nullptr, "/etc/plenar-phm.ini", "/etc/plenar-phm.ini"},
      {"", "/etc/plenar-phm.ini", "/etc/plenar-phm.ini"},
      {"/tmp/r", "/etc/plenar-phm.ini", "/tmp/r/etc/plenar-phm.ini"},
      {"/tmp/r/", "/etc/plenar-phm.ini", "/tmp/r/etc/plenar-phm.ini"},
      {"/tmp/r", "relative/file", "relative/file"},
      {"/tmp/r", "", ""},
  };
  for (const Case& c : cases) {
    // Names the root and path of the case that failed.
    SCOPED_TRACE(std::string(c.root ? c.root : "(unset)") + " " + c.path);
    if (c.root == nullptr) {
      unsetenv("BRIMOR_ROOT");
    } else {
      setenv("BRIMOR_ROOT", c.root, 1);
    }
    EXPECT_EQ(brimor_root::ResolvePath(c.path), c.expected);
  }
  unsetenv("BRIMOR_ROOT");
}

}  // namespace
