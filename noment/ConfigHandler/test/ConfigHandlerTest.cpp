/*
 * Checks ConfigHandler against settings files written below a temporary BRIMOR_ROOT, one case at a
 * time. Each case checks the value returned for the collection key, whether the undefined-key
 * error is logged, and that keys not asked for are never kept.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ConfigHandler.h"
#include "SocketTestSupport.h"
#include "TempDir.h"

namespace {

using noment::ConfigHandler;
using socket_test::LogCapture;

constexpr const char* kKey = "signed-static-collection-file";
constexpr const char* kSettings = "data/target/etc/adaptive/brimor/noment/noment.ini";
constexpr const char* kUndefined =
    "ConfigHandler: signed-static-collection-file path was not defined in the noment.ini file";

TEST(ConfigHandler, ReadsTheCollectionPathFromTheSettingsFileBelowTheRoot) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no settings file
    const char* value;
  };
  // The "blanks removed" case shows that the reader drops spaces inside the value too, so "/etc/a
  // b.mose" becomes "/etc/ab.mose".
  const Case cases[] = {
      {"plain", "signed-static-collection-file=/etc/aliases.mose\n", "/etc/aliases.mose"},
      {"blanks removed", "  signed-static-collection-file = /etc/a b.mose \n", "/etc/ab.mose"},
      {"other keys ignored", "[noment]\nlog=verbose\nsigned-static-collection-file=/x\nextra=1\n", "/x"},
      {"first occurrence wins",
       "signed-static-collection-file=/first\nsigned-static-collection-file=/second\n", "/first"},
      {"empty value", "signed-static-collection-file=\n", ""},
      {"key absent", "other=/etc/aliases.mose\n", ""},
      {"no file", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir root;
    // Set for each case and unset at its end, so each case resolves the settings path in its own
    // temporary root.
    setenv("BRIMOR_ROOT", root.Path().c_str(), 1);
    if (c.content != nullptr) root.WriteFile(kSettings, c.content);
    ConfigHandler handler;
    LogCapture log;
    handler.Initialize();
    EXPECT_EQ(handler.GetStaticCollectionFile(kKey), c.value);
    // The error is expected exactly when the expected value is empty, which covers the
    // empty-value, absent-key and no-file cases.
    EXPECT_EQ(log.Contains(kUndefined), *c.value == '\0');
    EXPECT_EQ(handler.GetStaticCollectionFile("other"), "") << "only wanted keys are kept";
    unsetenv("BRIMOR_ROOT");
  }
}

TEST(ConfigHandler, NothingIsDefinedBeforeInitialize) {
  const ConfigHandler handler;
  EXPECT_EQ(handler.GetStaticCollectionFile(kKey), "");
}

}  // namespace
