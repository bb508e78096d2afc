/*
 * Runs StaticCollection against a real AliasList and reads the outcome back through GetDomains and
 * IsAliasAllowedToUseDynamicCollectionIf. Payload tests call Update directly, while LogCapture
 * records the log so that messages and line numbers can be compared. StaticCollectionFileTest
 * signs payloads with the development collection key, writes them below a temporary directory
 * named by BRIMOR_ROOT and loads them through UpdateFromFile. This way the signature check and
 * path resolution run together, and the fixture skips itself when the build embeds a different
 * key.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "MoseSigner.h"
#include "SocketTestSupport.h"
#include "StaticCollection.h"
#include "TempDir.h"

namespace {

using noment::AliasList;
using noment::StaticCollection;
using socket_test::LogCapture;
using Domains = std::vector<std::string>;

// The UID and GID wildcard; an empty field in a definition parses to this value.
constexpr unsigned int ANY = 0xFFFFFFFFu;
// Files signed with this key verify; kOtherKey is a different key whose signatures must be
// refused.
const std::string kAliasKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/alias-collection.key.pem";
const std::string kOtherKey = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/manifest.key.pem";

// One expected lookup: the triple passed to GetDomains and the domains it must return.
struct Query {
  int pid;
  unsigned int uid;
  unsigned int gid;
  Domains expected;
};

// Each test gets a fresh list and a collection that writes into it.
class StaticCollectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<AliasList> list_ = std::make_shared<AliasList>();
  StaticCollection collection_{list_};
};

// Whitespace is stripped first, so "(,1000,) user.domain" becomes UID 1000 with wildcard PID and
// GID and domain "user.domain".
TEST_F(StaticCollectionTest, ExamplePayloadLoadsDefaultAliasesAndAuthorizations) {
  const std::string payload =
      "# vehicle aliases\n"
      "= default.domain\n"
      "(,1000,) user.domain\n"
      "*(1234,,)\n"
      "*(,0,0)root.registrar\n";
  ASSERT_TRUE(collection_.Update(payload));
  EXPECT_EQ(list_->GetDomains(55, 1000, 7), Domains{"user.domain"});
  EXPECT_EQ(list_->GetDomains(55, 999, 7), Domains{"default.domain"});
  // The '*' line that carries a domain both adds the alias and authorises (any, 0, 0).
  EXPECT_EQ(list_->GetDomains(1, 0, 0), Domains{"root.registrar"});
  EXPECT_EQ(list_->GetDomains(1234, 5, 5), Domains{"default.domain"}) << "an authorising line adds no alias";
  EXPECT_TRUE(list_->IsAliasAllowedToUseDynamicCollectionIf(1234, 77, 88));
  // (99,0,0) matches the wildcard PID of "*(,0,0)". (99,0,1) differs in GID, and 1235 matches no
  // authorised PID.
  EXPECT_TRUE(list_->IsAliasAllowedToUseDynamicCollectionIf(99, 0, 0));
  EXPECT_FALSE(list_->IsAliasAllowedToUseDynamicCollectionIf(99, 0, 1));
  EXPECT_FALSE(list_->IsAliasAllowedToUseDynamicCollectionIf(1235, 1000, 1000));
}

TEST_F(StaticCollectionTest, InvalidLinesAreLoggedWithTheirNumberAndSkipped) {
  const std::string longDomain(256, 'x');
  const std::string maxDomain(255, 'y');
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> messages;
  };
  // Each case reaches one refusal path. The messages must appear in the log, with the bad line
  // echoed after whitespace removal, as in "(1,2,3dom". "+" and a number past long long are parse
  // errors; negative or too-large values produce only the definition message.
  const std::vector<Case> cases = {
      {"unknown first character", "alias", {"StaticCollection: invalid line in alias, collection line: 3"}},
      {"single asterisk", "*", {"StaticCollection: invalid line in *, collection line: 3"}},
      {"asterisk without bracket",
       "*1,2,3)",
       {"StaticCollection: invalid line in *1,2,3), collection line: 3"}},
      {"no closing bracket",
       "(1,2,3 dom",
       {"StaticCollection: invalid line in (1,2,3dom, collection line: 3"}},
      {"empty default domain", "=", {"StaticCollection: invalid default domain in =, line 3\n"}},
      {"too long domain",
       "(1,2,3)" + longDomain,
       {"StaticCollection: too long domain in (1,2,3)" + longDomain + ", collection line: 3"}},
      {"two numbers",
       "(1,2)two",
       {"StaticCollection: PID, UID or GID missing",
        "StaticCollection: invalid alias definition in (1,2)two, collection line: 3"}},
      {"four numbers", "(1,2,3,4)four", {"StaticCollection: PID, UID or GID missing"}},
      {"letter as PID",
       "(a,2,3)letter",
       {"StaticCollection: PID, UID or GID parse error",
        "StaticCollection: invalid alias definition in (a,2,3)letter, collection line: 3"}},
      {"sign without digits", "(+,2,3)sign", {"StaticCollection: PID, UID or GID parse error"}},
      {"beyond 64 bits", "(99999999999999999999,2,3)big", {"StaticCollection: PID, UID or GID parse error"}},
      {"negative PID", "(-1,2,3)neg", {"StaticCollection: invalid alias definition in (-1,2,3)neg"}},
      {"PID above range", "(2147483648,2,3)big", {"StaticCollection: invalid alias definition in"}},
      {"UID 4294967295", "(1,4294967295,3)big", {"StaticCollection: invalid alias definition in"}},
      {"GID 4294967295", "(1,2,4294967295)big", {"StaticCollection: invalid alias definition in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = std::make_shared<AliasList>();
    StaticCollection collection(list);
    LogCapture log;
    // The line under test is line 3; a valid alias follows it.
    const std::string payload = "# c\n\n" + c.line + "\n(9,9,9)after\n";
    // Update still returns true, because an invalid line is skipped rather than fatal.
    EXPECT_TRUE(collection.Update(payload));
    for (const std::string& message : c.messages) EXPECT_TRUE(log.Contains(message)) << message;
    // The parse-error warning must appear exactly when the case expects it. For "(-1,2,3)neg"
    // strtoll succeeds and only the range check refuses, so no parse warning is logged.
    EXPECT_EQ(log.Count("StaticCollection: PID, UID or GID parse error") > 0,
              std::string(c.messages.front()).find("parse error") != std::string::npos);
    EXPECT_TRUE(log.Contains("StaticCollection: processing completed."));
    // The valid line after the bad one loads, which shows that reading went on.
    EXPECT_EQ(list->GetDomains(9, 9, 9), Domains{"after"});
    EXPECT_EQ(list->GetDomains(1, 2, 3), Domains{}) << "the invalid line added nothing";
    // The bad line did not record an authorisation either.
    EXPECT_FALSE(list->IsAliasAllowedToUseDynamicCollectionIf(1, 2, 3));
  }
}

TEST_F(StaticCollectionTest, LimitsAndNumberFormsThatAreAccepted) {
  const std::string maxDomain(255, 'y');
  // The first line sits on every limit: PID 2147483647, UID and GID 4294967294 and a 255-character
  // domain.
  const std::string payload = "(2147483647,4294967294,4294967294)" + maxDomain +
                              "\n"
                              "(0,0,0)zero\n"
                              "(12abc,+5,007)digits.then.letters\n"
                              "\t( 3 , 4 , 5 ) two words \r\n";
  // "(12abc,+5,007)" reads 12, 5 and 7, because strtoll stops at the first non-digit and accepts a
  // sign and leading zeros. The tab, inner blanks and "\r" of the last line are stripped, leaving
  // "(3,4,5)twowords".
  ASSERT_TRUE(collection_.Update(payload));
  const Query queries[] = {
      {2147483647, 4294967294u, 4294967294u, {maxDomain}},
      {0, 0, 0, {"zero"}},
      {12, 5, 7, {"digits.then.letters"}},
      {3, 4, 5, {"twowords"}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.pid);
    EXPECT_EQ(list_->GetDomains(q.pid, q.uid, q.gid), q.expected);
  }
}

TEST_F(StaticCollectionTest, SecondDefaultDomainReplacesTheFirstAndFailsTheLoad) {
  LogCapture log;
  // The second '=' line fails the load yet replaces the first default, and the alias between the
  // two is kept.
  EXPECT_FALSE(collection_.Update("=first\n(1,1,1)one\n=second\n"));
  EXPECT_TRUE(log.Contains("Default alias already set"));
  EXPECT_EQ(list_->GetDomains(5, 5, 5), Domains{"second"});
  EXPECT_EQ(list_->GetDomains(1, 1, 1), Domains{"one"}) << "later lines are still read";
}

TEST_F(StaticCollectionTest, SameTripleOnTwoLinesKeepsTheLastDomain) {
  LogCapture log;
  // The same triple on two lines is not an error; the list keeps the later domain.
  EXPECT_TRUE(collection_.Update("(1,2,3)first\n(1,2,3)second\n"));
  EXPECT_TRUE(log.Contains("Domain updated to alias list: second"));
  EXPECT_EQ(list_->GetDomains(1, 2, 3), Domains{"second"});
}

TEST_F(StaticCollectionTest, AsteriskLineWithoutDomainOnlyAuthorizes) {
  // With nothing after the bracket, an authorisation is recorded and no alias is added.
  EXPECT_TRUE(collection_.Update("*(7,,)\n"));
  EXPECT_TRUE(list_->IsAliasAllowedToUseDynamicCollectionIf(7, 1, 2));
  EXPECT_EQ(list_->GetDomains(7, 1, 2), Domains{});
}

TEST_F(StaticCollectionTest, ParseAliasString) {
  struct Case {
    const char* text;
    bool ok;
    int pid;
    unsigned int uid;
    unsigned int gid;
  };
  // Empty fields become -1 and ANY, a leading tab passes because strtoll skips it, and trailing
  // letters are ignored. A fourth part, negative numbers and values one past each maximum fail.
  const Case cases[] = {
      {"1,2,3", true, 1, 2, 3},
      {",,", true, -1, ANY, ANY},
      {" 10 , 20 , 30 ", true, 10, 20, 30},
      {"\t4,5,6", true, 4, 5, 6},
      {"7x,8y,9z", true, 7, 8, 9},
      {"+1,+2,+3", true, 1, 2, 3},
      {"1,2", false, 0, 0, 0},
      {"1,2,3,", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"x,2,3", false, 0, 0, 0},
      {"-5,2,3", false, 0, 0, 0},
      {"1,-2,3", false, 0, 0, 0},
      {"1,2,4294967295", false, 0, 0, 0},
      {"2147483648,2,3", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int pid = 0;
    unsigned int uid = 0;
    unsigned int gid = 0;
    // ASSERT stops the case on a wrong result before the outputs are compared, since they are
    // unspecified after a failure.
    ASSERT_EQ(collection_.ParseAliasString(c.text, pid, uid, gid), c.ok);
    if (c.ok) {
      EXPECT_EQ(pid, c.pid);
      EXPECT_EQ(uid, c.uid);
      EXPECT_EQ(gid, c.gid);
    }
  }
}

TEST_F(StaticCollectionTest, SplitAndTrim) {
  struct SplitCase {
    const char* text;
    std::vector<std::string> parts;
  };
  // A trailing delimiter gives an empty last part, and empty text gives one empty part.
  const SplitCase splits[] = {
      {"a,b", {"a", "b"}}, {"a,", {"a", ""}}, {"", {""}}, {",,", {"", "", ""}}, {"abc", {"abc"}},
  };
  for (const SplitCase& c : splits) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collection_.SplitStringByDelimiter(c.text, ','), c.parts);
  }
  struct TrimCase {
    const char* text;
    const char* trimmed;
  };
  // Only spaces are trimmed; tabs remain.
  const TrimCase trims[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {"x", "x"}};
  for (const TrimCase& c : trims) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collection_.TrimSpaces(c.text), c.trimmed);
  }
}

// Files are signed at run time with the development collection key, which the default build takes as
// the built-in key.
class StaticCollectionFileTest : public StaticCollectionTest {
 protected:
  // The file tests only make sense when the embedded key equals the development key's public half;
  // otherwise they skip rather than fail.
  void SetUp() override {
    auto signer = mose_signer::MoseSigner::FromKeyFile(kAliasKey);
    ASSERT_NE(signer, nullptr);
    const std::vector<uint8_t> der = signer->PublicKeyDer();
    if (std::vector<unsigned char>(der.begin(), der.end()) !=
        noment::CONFIGURATION_FILE_VERIFICATION_PUBLIC_KEY) {
      GTEST_SKIP() << "the build's collection key is not the development key";
    }
    // ResolvePath maps system paths below this root, so "/etc/aliases.mose" lands inside the
    // temporary directory.
    setenv("BRIMOR_ROOT", root_.Path().c_str(), 1);
  }
  // Cleared so that the variable does not outlive this test's temporary root.
  void TearDown() override { unsetenv("BRIMOR_ROOT"); }

  // Writes the container to /etc/aliases.mose below the root and returns the system path.
  std::string WriteSigned(const std::string& payload, const std::string& key = kAliasKey) {
    const std::string container = mose_signer::SignPayload(payload, key, "", "");
    EXPECT_FALSE(container.empty());
    root_.WriteFile("etc/aliases.mose", container);
    // The unresolved system path is returned, as UpdateFromFile expects.
    return "/etc/aliases.mose";
  }

  test_support::TempDir root_;
};

TEST_F(StaticCollectionFileTest, ValidFileBelowTheRootIsVerifiedAndLoaded) {
  LogCapture log;
  const std::string path = WriteSigned("=dflt\n(1,2,3)one\n*(4,,)\n");
  ASSERT_TRUE(collection_.UpdateFromFile(path));
  // The log shows the path as given, before resolution.
  EXPECT_TRUE(log.Contains("StaticCollection: validate signed static collection file: /etc/aliases.mose"));
  EXPECT_TRUE(log.Contains("StaticCollection: collection file validation succeeded"));
  EXPECT_EQ(list_->GetDomains(1, 2, 3), Domains{"one"});
  EXPECT_EQ(list_->GetDomains(8, 8, 8), Domains{"dflt"});
  // "*(4,,)" authorises PID 4 with any UID and GID.
  EXPECT_TRUE(list_->IsAliasAllowedToUseDynamicCollectionIf(4, 0, 0));
}

TEST_F(StaticCollectionFileTest, MissingOrEmptyFileLoadsNothingAndSucceeds) {
  EXPECT_TRUE(collection_.UpdateFromFile("/etc/absent.mose"));
  root_.WriteFile("etc/empty.mose", "");
  EXPECT_TRUE(collection_.UpdateFromFile("/etc/empty.mose"));
  // Neither call loaded anything, not even a default domain, so the all-wildcard triple gets no
  // domain.
  EXPECT_EQ(list_->GetDomains(-1, ANY, ANY), Domains{});
}

TEST_F(StaticCollectionFileTest, ContainersThatDoNotVerifyAreRefused) {
  const std::string good = mose_signer::SignPayload("(1,2,3)one\n", kAliasKey, "", "");
  // Keeps everything up to the first '.' and from the last '.', with a different encoded payload
  // in between, so the header and signature belong to the original payload.
  const std::string tamperedPayload =
      good.substr(0, good.find('.') + 1) +
      mose_signer::EncodePart("(1,2,3)evil\n", mose_signer::Alphabet::kUrlSafe) +
      good.substr(good.rfind('.'));
  struct Case {
    const char* name;
    std::string container;
  };
  const Case cases[] = {
      {"other key", mose_signer::SignPayload("(1,2,3)one\n", kOtherKey, "", "")},
      {"payload changed", tamperedPayload},
      {"signature cut", good.substr(0, good.size() - 10)},
      {"plain text", "(1,2,3)one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = std::make_shared<AliasList>();
    StaticCollection collection(list);
    root_.WriteFile("etc/bad.mose", c.container);
    LogCapture log;
    EXPECT_FALSE(collection.UpdateFromFile("/etc/bad.mose"));
    EXPECT_TRUE(log.Contains("StaticCollection: collection file validation failed, exiting"));
    // The refusal happens before Update, so the list stays empty.
    EXPECT_EQ(list->GetDomains(1, 2, 3), Domains{});
  }
}

TEST_F(StaticCollectionFileTest, SignedFileWithTwoDefaultDomainsFails) {
  // Verification passes, but the repeated default domain makes Update, and with it the load, fail.
  EXPECT_FALSE(collection_.UpdateFromFile(WriteSigned("=a\n=b\n")));
}

}  // namespace
