/*
 * Table-driven tests pin down what ManifestParser returns and logs for the application FQN, the
 * domain, IPv6 addresses, server capabilities, client capabilities and security words. Each row is
 * checked twice: once for the returned value, and once inside LogRecords with a fresh parser, so
 * that only the log lines of that one call are compared. Services and actions are read one element
 * per ExtractService or ExtractAction call. The walk tests check the cursor each list keeps and
 * the valid, empty result returned once a list is used up. The large-input tests check that big or
 * malformed documents still give complete or empty results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "ManifestParser.h"

namespace {

using plenar::ManifestParser;
using test_support::Debug;
using test_support::Error;
using test_support::LogRecords;
using ::testing::ElementsAreArray;

using Records = std::vector<std::string>;

// Builds the exact log line of a ValidateInput rejection, including the two blanks after the
// colon, so expectations can compare whole strings.
std::string InvalidInput(int type, const std::string& text) {
  return Error("ValidateInput:  Invalid input of type " + std::to_string(type) + ": " + text);
}
// The doubled "ManifestParser:" prefix is part of the logged text, so expectations must keep it.
std::string ParserError(const std::string& message) {
  return Error("ManifestParser: ManifestParser: " + message);
}

// A manifest whose application part is fixed and whose capability arrays are the given JSON texts.
std::string Manifest(const std::string& services, const std::string& actions) {
  // The two arrays are pasted in as raw text, so callers can also pass objects, strings or
  // malformed JSON; Manifest("[]", "[]") gives a manifest with both lists empty.
  return R"({"Name":"navi","DomainName":"app.example","IPv6":"fd00::10","ServerCapabilities":)" + services +
         R"(,"ClientCapabilities":)" + actions + "}";
}

struct FqnCase {
  std::string name;
  std::string payload;
  std::string fqn;  // of both GetFqn and ReadManifestFqn
  Records log;      // of ReadManifestFqn
};

// An invalid FQN logs the rejection and the parser error, then returns "", and ReadManifestFqn
// validates that empty result once more. A missing or empty part skips the parser error. A number
// or object as the name is joined by its raw JSON text, as in "42.c".
TEST(ManifestParserFqn, ReadManifestFqn) {
  const FqnCase cases[] = {
      {"name and domain",
       R"({"Name":"navi","DomainName":"app.vehicle.example"})",
       "navi.app.vehicle.example",
       {}},
      {"dotted name", R"({"Name":"a.b","DomainName":"c"})", "a.b.c", {}},
      {"underscore and dash", R"({"Name":"nav_i-2","DomainName":"app-1.x_y"})", "nav_i-2.app-1.x_y", {}},
      {"number as name", R"({"Name":42,"DomainName":"c"})", "42.c", {}},
      {"blank in the name",
       R"({"Name":"na vi","DomainName":"c"})",
       "",
       {InvalidInput(1, "na vi.c"), ParserError("Invalid fqn: na vi.c"), InvalidInput(1, "")}},
      {"quote and semicolon",
       R"({"Name":"x';DROP","DomainName":"c"})",
       "",
       {InvalidInput(1, "x';DROP.c"), ParserError("Invalid fqn: x';DROP.c"), InvalidInput(1, "")}},
      {"colon",
       R"({"Name":"a:b","DomainName":"c"})",
       "",
       {InvalidInput(1, "a:b.c"), ParserError("Invalid fqn: a:b.c"), InvalidInput(1, "")}},
      {"non-ASCII letter",
       "{\"Name\":\"nav\xc3\xa9\",\"DomainName\":\"c\"}",
       "",
       {InvalidInput(1, "nav\xc3\xa9.c"), ParserError("Invalid fqn: nav\xc3\xa9.c"), InvalidInput(1, "")}},
      {"object as name",
       R"({"Name":{"x":1},"DomainName":"c"})",
       "",
       {InvalidInput(1, R"({"x":1}.c)"), ParserError(R"(Invalid fqn: {"x":1}.c)"), InvalidInput(1, "")}},
      {"name missing", R"({"DomainName":"c"})", "", {InvalidInput(1, "")}},
      {"domain missing", R"({"Name":"navi"})", "", {InvalidInput(1, "")}},
      {"empty domain", R"({"Name":"navi","DomainName":""})", "", {InvalidInput(1, "")}},
      {"empty document", "", "", {InvalidInput(1, "")}},
      {"not JSON",
       R"({"Name":"navi","DomainName":"c")",
       "",
       {Error("JsonParser: Error parsing json string, jsmn error code -3"), InvalidInput(1, "")}},
      // The first "Name" in document order wins, also when it belongs to a service.
      {"service listed before the application",
       R"({"ServerCapabilities":[{"Name":"svc","Protocol":"tcp","Port":1,"Security":"none"}],)"
       R"("Name":"navi","DomainName":"app.example"})",
       "svc.app.example",
       {}},
  };
  // Each row uses three parsers, so that no call sees state left behind by another.
  for (const FqnCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestParser direct(c.payload);
    EXPECT_EQ(direct.GetFqn(), c.fqn);
    ManifestParser parser(c.payload);
    EXPECT_EQ(plenar::ReadManifestFqn(parser), c.fqn);
    // The parser is built inside the lambda, so errors raised while parsing the JSON at
    // construction, such as the jsmn error of the "not JSON" row, are part of the captured log.
    EXPECT_THAT(LogRecords([&] {
                  ManifestParser logged(c.payload);
                  plenar::ReadManifestFqn(logged);
                }),
                ElementsAreArray(c.log));
  }
}

struct DomainCase {
  std::string name;
  std::string payload;
  std::string domain;
  Records log;
};

// Unlike the FQN path, a missing domain still logs both the rejection and the "Invalid domain"
// parser error, with empty text.
TEST(ManifestParserFqn, GetDomainName) {
  const DomainCase cases[] = {
      {"dotted", R"({"Name":"n","DomainName":"app.vehicle.example"})", "app.vehicle.example", {}},
      {"underscore and dash", R"({"DomainName":"a_b-c"})", "a_b-c", {}},
      {"blank",
       R"({"DomainName":"app example"})",
       "",
       {InvalidInput(1, "app example"), ParserError("Invalid domain: app example")}},
      {"colon",
       R"({"DomainName":"fd00::1"})",
       "",
       {InvalidInput(1, "fd00::1"), ParserError("Invalid domain: fd00::1")}},
      {"missing", R"({"Name":"n"})", "", {InvalidInput(1, ""), ParserError("Invalid domain: ")}},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestParser parser(c.payload);
    EXPECT_EQ(parser.GetDomainName(), c.domain);
    // A temporary parser keeps the logs of the earlier GetDomainName call out of the capture.
    EXPECT_THAT(LogRecords([&] { ManifestParser(c.payload).GetDomainName(); }), ElementsAreArray(c.log));
  }
}

struct Ipv6Case {
  std::string name;
  std::string value;  // JSON text of "IPv6"; "" leaves the member out
  std::vector<std::string> addresses;
  Records log;
};

// Valid addresses come back lower case and compressed, for example "FD00:0:0:0:0:0:0:A" becomes
// "fd00::a". A single string logs "completed" and an array logs "list completed". One bad entry
// empties the whole result and logs the error with the single "completed" line. An absent member
// or an empty string logs nothing.
TEST(ManifestParserIpv6, GetIpv6Address) {
  const std::string completed = Debug("ManifestParser: GetIpv6Address() completed");
  const std::string listCompleted = Debug("ManifestParser: GetIpv6Address() list completed");
  const Ipv6Case cases[] = {
      {"one address in canonical form", R"("fd00:0:0::1")", {"fd00::1"}, {completed}},
      {"upper case", R"("FD00:0:0:0:0:0:0:A")", {"fd00::a"}, {completed}},
      {"mapped IPv4", R"("::ffff:10.0.0.1")", {"::ffff:10.0.0.1"}, {completed}},
      {"list", R"(["fd00::1", "FD00:0::2"])", {"fd00::1", "fd00::2"}, {listCompleted}},
      {"list of one", R"(["fd00::1"])", {"fd00::1"}, {listCompleted}},
      {"member missing", "", {}, {}},
      {"empty string", R"("")", {}, {}},
      {"not an address",
       R"("fd00::zz")",
       {},
       {Error("ManifestParser: Invalid IPv6 address: [fd00::zz]"), completed}},
      {"IPv4 address",
       R"("10.0.0.1")",
       {},
       {Error("ManifestParser: Invalid IPv6 address: [10.0.0.1]"), completed}},
      {"one bad address in a list",
       R"(["fd00::1","10.0.0.1","fd00::3"])",
       {},
       {Error("ManifestParser: Invalid IPv6 address: [10.0.0.1]"), completed}},
      {"empty list", "[]", {}, {Error("ManifestParser: Invalid IPv6 address: [[]]"), completed}},
      {"object in a list",
       R"([{"a":"fd00::1"}])",
       {},
       {Error(R"(ManifestParser: Invalid IPv6 address: [{"a":"fd00::1"}])"), completed}},
      {"number", "7", {}, {Error("ManifestParser: Invalid IPv6 address: [7]"), completed}},
  };
  for (const Ipv6Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty value leaves the "IPv6" member out, which is the "member missing" row.
    const std::string payload = c.value.empty() ? R"({"Name":"n","DomainName":"d"})"
                                                : R"({"Name":"n","DomainName":"d","IPv6":)" + c.value + "}";
    ManifestParser parser(payload);
    EXPECT_EQ(parser.GetIpv6Address(), c.addresses);
    EXPECT_THAT(LogRecords([&] { ManifestParser(payload).GetIpv6Address(); }), ElementsAreArray(c.log));
  }
}

struct ServiceCase {
  std::string name;
  std::string element;  // one "ServerCapabilities" element
  ManifestParser::Service service;
  Records log;
};

// The port is checked first: a bad or missing port, or an element that is not an object, empties
// every field and logs only the port error. Port text is read from its leading number, so "  443",
// "+443" and "443abc" all give 443, and the range is 1 to 65535. Protocol and name failures keep
// those fields and the port but drop the security. Security failures keep the raw text.
TEST(ManifestParserServices, ExtractServiceOfOneElement) {
  auto portError = [](const std::string& text) { return ParserError("Invalid Port value: " + text); };
  auto nameError = [](const std::string& name, const std::string& protocol) {
    return ParserError("Invalid service name or protocol: name = " + name + ", protocol = " + protocol);
  };
  auto securityError = [](const std::string& name, const std::string& security) {
    return ParserError("Invalid security level: name = " + name + ", security = " + security);
  };
  // Field order is name, protocol, port, security, valid, as the rows below use it.
  const ManifestParser::Service invalid{"", "", 0, "", false};
  const ServiceCase cases[] = {
      {"valid",
       R"({"Name":"nav.route:v1","Protocol":"some_ip-2","Port":30501,"Security":"authentic"})",
       {"nav.route:v1", "some_ip-2", 30501, "authentic", true},
       {}},
      {"members in another order",
       R"({"Security":"none","Port":80,"Protocol":"tcp","Name":"web"})",
       {"web", "tcp", 80, "none", true},
       {}},
      {"port as a JSON string",
       R"({"Name":"s","Protocol":"tcp","Port":"443","Security":"none"})",
       {"s", "tcp", 443, "none", true},
       {}},
      {"port with leading blanks",
       R"({"Name":"s","Protocol":"tcp","Port":"  443","Security":"none"})",
       {"s", "tcp", 443, "none", true},
       {}},
      {"port with a sign",
       R"({"Name":"s","Protocol":"tcp","Port":"+443","Security":"none"})",
       {"s", "tcp", 443, "none", true},
       {}},
      {"port with trailing text",
       R"({"Name":"s","Protocol":"tcp","Port":"443abc","Security":"none"})",
       {"s", "tcp", 443, "none", true},
       {}},
      {"lowest port",
       R"({"Name":"s","Protocol":"tcp","Port":1,"Security":"none"})",
       {"s", "tcp", 1, "none", true},
       {}},
      {"highest port",
       R"({"Name":"s","Protocol":"tcp","Port":65535,"Security":"none"})",
       {"s", "tcp", 65535, "none", true},
       {}},
      {"security in capitals",
       R"({"Name":"s","Protocol":"tcp","Port":1,"Security":"Confidential"})",
       {"s", "tcp", 1, "Confidential", true},
       {}},
      {"port 0", R"({"Name":"s","Protocol":"tcp","Port":0,"Security":"none"})", invalid, {portError("0")}},
      {"port 65536",
       R"({"Name":"s","Protocol":"tcp","Port":65536,"Security":"none"})",
       invalid,
       {portError("65536")}},
      {"negative port",
       R"({"Name":"s","Protocol":"tcp","Port":-1,"Security":"none"})",
       invalid,
       {portError("-1")}},
      {"port beyond int",
       R"({"Name":"s","Protocol":"tcp","Port":4294967297,"Security":"none"})",
       invalid,
       {portError("4294967297")}},
      {"port as a word",
       R"({"Name":"s","Protocol":"tcp","Port":"http","Security":"none"})",
       invalid,
       {portError("http")}},
      {"port as true",
       R"({"Name":"s","Protocol":"tcp","Port":true,"Security":"none"})",
       invalid,
       {portError("true")}},
      {"port missing", R"({"Name":"s","Protocol":"tcp","Security":"none"})", invalid, {portError("")}},
      {"element is a number", "5", invalid, {portError("")}},
      {"element is an empty string", R"("")", invalid, {portError("")}},
      {"blank in the protocol",
       R"({"Name":"s","Protocol":"t cp","Port":1,"Security":"none"})",
       {"s", "t cp", 1, "", false},
       {InvalidInput(0, "t cp"), nameError("s", "t cp")}},
      {"dot in the protocol",
       R"({"Name":"s","Protocol":"t.cp","Port":1,"Security":"none"})",
       {"s", "t.cp", 1, "", false},
       {InvalidInput(0, "t.cp"), nameError("s", "t.cp")}},
      {"protocol missing",
       R"({"Name":"s","Port":1,"Security":"none"})",
       {"s", "", 1, "", false},
       {InvalidInput(0, ""), nameError("s", "")}},
      {"quote in the name",
       R"({"Name":"s'x","Protocol":"tcp","Port":1,"Security":"none"})",
       {"s'x", "tcp", 1, "", false},
       {InvalidInput(2, "s'x"), nameError("s'x", "tcp")}},
      {"comma in the name",
       R"({"Name":"s,x","Protocol":"tcp","Port":1,"Security":"none"})",
       {"s,x", "tcp", 1, "", false},
       {InvalidInput(2, "s,x"), nameError("s,x", "tcp")}},
      {"name missing",
       R"({"Protocol":"tcp","Port":1,"Security":"none"})",
       {"", "tcp", 1, "", false},
       {InvalidInput(2, ""), nameError("", "tcp")}},
      {"unknown security word",
       R"({"Name":"s","Protocol":"tcp","Port":1,"Security":"secret"})",
       {"s", "tcp", 1, "secret", false},
       {securityError("s", "secret")}},
      {"security as a number",
       R"({"Name":"s","Protocol":"tcp","Port":1,"Security":1})",
       {"s", "tcp", 1, "1", false},
       {securityError("s", "1")}},
      {"security missing",
       R"({"Name":"s","Protocol":"tcp","Port":1})",
       {"s", "tcp", 1, "", false},
       {securityError("s", "")}},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The element is wrapped in a one-element array, and the client list is left empty.
    const std::string payload = Manifest("[" + c.element + "]", "[]");
    ManifestParser parser(payload);
    // Fields are compared one by one, so a failure names the field that differs.
    const ManifestParser::Service service = parser.ExtractService();
    EXPECT_EQ(service.name, c.service.name);
    EXPECT_EQ(service.protocol, c.service.protocol);
    EXPECT_EQ(service.port, c.service.port);
    EXPECT_EQ(service.security, c.service.security);
    EXPECT_EQ(service.valid, c.service.valid);
    EXPECT_THAT(LogRecords([&] { ManifestParser(payload).ExtractService(); }), ElementsAreArray(c.log));
  }
}

// Each call advances to the next element, and an invalid element still uses up its slot.
TEST(ManifestParserServices, WalksTheListInOrderAndThenReportsItsEnd) {
  ManifestParser parser(Manifest(R"([{"Name":"a","Protocol":"tcp","Port":1,"Security":"none"},)"
                                 R"({"Name":"b","Protocol":"udp","Port":"x","Security":"none"},)"
                                 R"({"Name":"c","Protocol":"tcp","Port":3,"Security":"CONFIDENTIAL"}])",
                                 "[]"));
  ManifestParser::Service service = parser.ExtractService();
  EXPECT_TRUE(service.valid);
  EXPECT_EQ(service.name, "a");
  // An invalid element does not stop the parser; stopping is the caller's decision.
  EXPECT_FALSE(parser.ExtractService().valid);
  service = parser.ExtractService();
  EXPECT_TRUE(service.valid);
  EXPECT_EQ(service.name, "c");
  EXPECT_EQ(service.port, 3);
  // Past the end, every call returns valid with an empty name and port 0; the large-input loop
  // relies on this as the end marker.
  for (int i = 0; i < 2; ++i) {
    service = parser.ExtractService();
    EXPECT_TRUE(service.valid);
    EXPECT_EQ(service.name, "");
    EXPECT_EQ(service.protocol, "");
    EXPECT_EQ(service.port, 0);
  }
}

// A missing list, an empty array, an object and a string are all treated as a list with no
// elements, and none of them logs anything.
TEST(ManifestParserServices, ListsThatAreMissingEmptyOrNotArraysHaveNoElements) {
  const std::string payloads[] = {
      R"({"Name":"n","DomainName":"d"})",
      Manifest("[]", "[]"),
      // Misplaced: an object instead of an array of objects.
      Manifest(R"({"Name":"a","Protocol":"tcp","Port":1,"Security":"none"})", "[]"),
      Manifest(R"("tcp")", "[]"),
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    ManifestParser parser(payload);
    const ManifestParser::Service service = parser.ExtractService();
    EXPECT_TRUE(service.valid);
    EXPECT_EQ(service.name, "");
    EXPECT_THAT(LogRecords([&] { ManifestParser(payload).ExtractService(); }), ::testing::IsEmpty());
  }
}

struct ActionCase {
  std::string name;
  std::string element;  // one "ClientCapabilities" element
  ManifestParser::Action action;
  Records log;
};

// The key is split on '#': protocol first, then service, and everything after the second '#' is
// the resource, so "a#b" stays whole. The key needs a '#' that is neither first nor last,
// otherwise every field is empty. Actions are joined with commas, and numbers are accepted. "all"
// together with other actions stays valid but logs one error per other action.
TEST(ManifestParserActions, ExtractActionOfOneElement) {
  auto keyError = [](const std::string& key) { return ParserError("Invalid Action string: " + key); };
  auto contentError = [](const std::string& key, const std::string& actions) {
    return ParserError("Invalid action protocol, service, resource or action: " + key +
                       ", actions = " + actions);
  };
  const std::string allError =
      Error("ManifestParser: Cannot define other actions when 'all' keyword is given");
  // This rejection has neither the Error prefix nor the parser prefix, so its text is spelled out
  // literally and the offending part is appended.
  const std::string quoteError = "error Input contains invalid characters (' and/or ;): ";
  // Key errors return this fully empty action, while content errors keep the parts they split.
  const ManifestParser::Action invalid{"", "", "", "", false};
  const ActionCase cases[] = {
      {"protocol and service", R"({"mqtt#svc":["publish"]})", {"mqtt", "svc", "", "publish", true}, {}},
      {"with resource",
       R"({"mqtt#svc#res/a":["publish","subscribe"]})",
       {"mqtt", "svc", "res/a", "publish,subscribe", true},
       {}},
      {"empty service", R"({"mqtt##res":["publish"]})", {"mqtt", "", "res", "publish", true}, {}},
      {"resource with a hash", R"({"mqtt#svc#a#b":["x"]})", {"mqtt", "svc", "a#b", "x", true}, {}},
      {"service with blanks and dots",
       R"({"mqtt#my svc.v1":["get"]})",
       {"mqtt", "my svc.v1", "", "get", true},
       {}},
      {"numbers as actions", R"({"mqtt#svc":[1,2]})", {"mqtt", "svc", "", "1,2", true}, {}},
      {"one action word holding a comma", R"({"mqtt#svc":["a,b"]})", {"mqtt", "svc", "", "a,b", true}, {}},
      {"all alone", R"({"mqtt#svc":["all"]})", {"mqtt", "svc", "", "all", true}, {}},
      {"all first",
       R"({"mqtt#svc":["all","publish"]})",
       {"mqtt", "svc", "", "all,publish", true},
       {allError}},
      {"all last", R"({"mqtt#svc":["publish","all"]})", {"mqtt", "svc", "", "publish,all", true}, {allError}},
      {"all with two others",
       R"({"mqtt#svc":["all","publish","subscribe"]})",
       {"mqtt", "svc", "", "all,publish,subscribe", true},
       {allError, allError}},
      {"hash first", R"({"#svc":["publish"]})", invalid, {keyError("#svc")}},
      {"hash last", R"({"mqtt#":["publish"]})", invalid, {keyError("mqtt#")}},
      {"no hash", R"({"mqtt":["publish"]})", invalid, {keyError("mqtt")}},
      {"empty object", "{}", invalid, {keyError("")}},
      {"element is a string", R"("mqtt#svc")", invalid, {keyError("")}},
      {"actions as a plain string",
       R"({"mqtt#svc":"publish"})",
       {"mqtt", "svc", "", "", false},
       {InvalidInput(3, ""), contentError("mqtt#svc", "")}},
      {"no actions",
       R"({"mqtt#svc":[]})",
       {"mqtt", "svc", "", "", false},
       {InvalidInput(3, ""), contentError("mqtt#svc", "")}},
      {"nested action list",
       R"({"mqtt#svc":[["publish"]]})",
       {"mqtt", "svc", "", R"(["publish"])", false},
       {InvalidInput(3, R"(["publish"])"), contentError("mqtt#svc", R"(["publish"])")}},
      {"blank in an action",
       R"({"mqtt#svc":["pub lish"]})",
       {"mqtt", "svc", "", "pub lish", false},
       {InvalidInput(3, "pub lish"), contentError("mqtt#svc", "pub lish")}},
      {"dot in the protocol",
       R"({"mq.tt#svc":["publish"]})",
       {"mq.tt", "svc", "", "publish", false},
       {InvalidInput(0, "mq.tt"), contentError("mq.tt#svc", "publish")}},
      {"quote in the service",
       R"({"mqtt#sv'c":["publish"]})",
       {"mqtt", "sv'c", "", "publish", false},
       {quoteError + "sv'c", contentError("mqtt#sv'c", "publish")}},
      {"semicolon in the resource",
       R"({"mqtt#svc#r;es":["publish"]})",
       {"mqtt", "svc", "r;es", "publish", false},
       {quoteError + "r;es", contentError("mqtt#svc#r;es", "publish")}},
      // The protocol is checked first and the checks stop at the first failure.
      {"every part bad",
       R"({"m q#s'v#r;es":["a b"]})",
       {"m q", "s'v", "r;es", "a b", false},
       {InvalidInput(0, "m q"), contentError("m q#s'v#r;es", "a b")}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The server list is left empty, so only the client list has an element.
    const std::string payload = Manifest("[]", "[" + c.element + "]");
    ManifestParser parser(payload);
    const ManifestParser::Action action = parser.ExtractAction();
    EXPECT_EQ(action.protocol, c.action.protocol);
    EXPECT_EQ(action.service, c.action.service);
    EXPECT_EQ(action.resource, c.action.resource);
    EXPECT_EQ(action.actions, c.action.actions);
    EXPECT_EQ(action.valid, c.action.valid);
    EXPECT_THAT(LogRecords([&] { ManifestParser(payload).ExtractAction(); }), ElementsAreArray(c.log));
  }
}

// The key "#bad" fails the split but still uses up the second slot, so the third call reads the
// "someip" element.
TEST(ManifestParserActions, WalksTheListInOrderAndThenReportsItsEnd) {
  ManifestParser parser(
      Manifest("[]", R"([{"mqtt#a":["publish"]},{"#bad":["x"]},{"someip#b#r":["call","notify"]}])"));
  ManifestParser::Action action = parser.ExtractAction();
  EXPECT_TRUE(action.valid);
  EXPECT_EQ(action.service, "a");
  EXPECT_FALSE(parser.ExtractAction().valid);
  action = parser.ExtractAction();
  EXPECT_TRUE(action.valid);
  EXPECT_EQ(action.protocol, "someip");
  EXPECT_EQ(action.resource, "r");
  EXPECT_EQ(action.actions, "call,notify");
  // After the end, each call returns valid with an empty protocol and empty actions.
  for (int i = 0; i < 2; ++i) {
    action = parser.ExtractAction();
    EXPECT_TRUE(action.valid);
    EXPECT_EQ(action.protocol, "");
    EXPECT_EQ(action.actions, "");
  }
}

// Each list keeps its own cursor: reading the only action first leaves the service list at its
// start, and each list then reports its end on its own.
TEST(ManifestParserActions, ServicesAndActionsAreIndependentLists) {
  ManifestParser parser(Manifest(R"([{"Name":"s","Protocol":"tcp","Port":7,"Security":"none"}])",
                                 R"([{"tcp#s":["connect"]}])"));
  EXPECT_EQ(parser.ExtractAction().actions, "connect");
  EXPECT_EQ(parser.ExtractService().name, "s");
  EXPECT_EQ(parser.ExtractAction().protocol, "");
  EXPECT_EQ(parser.ExtractService().name, "");
}

struct SecurityCase {
  std::string text;
  int level;
};

// Matching ignores case but needs the whole word, so surrounding whitespace, longer words and
// digits give -1; the levels are 0, 1 and 2.
TEST(ManifestParserSecurity, ParseSecurityLevel) {
  const SecurityCase cases[] = {
      {"none", 0},
      {"None", 0},
      {"NONE", 0},
      {"authentic", 1},
      {"Authentic", 1},
      {"confidential", 2},
      {"Confidential", 2},
      {"cOnFiDeNtIaL", 2},
      {"", -1},
      {"secret", -1},
      {" none", -1},
      {"none ", -1},
      {"authenticated", -1},
      {"confidential\n", -1},
      {"2", -1},
  };
  for (const SecurityCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ManifestParser::ParseSecurityLevel(c.text), c.level);
  }
}

// A manifest near the size limit with long arrays is read in one pass per array, not one pass per element.
TEST(ManifestParserLargeInput, HugeArraysAreReadCompletely) {
  // Joining 200000 one-letter actions with commas gives 2 * 200000 - 1 = 399999 characters.
  const int kActions = 200000;
  std::string actionList = "[";
  for (int i = 0; i < kActions; ++i) {
    actionList += i == 0 ? "\"a\"" : ",\"a\"";
  }
  actionList += "]";
  // Port i % 65535 + 1 keeps every port in 1..5000, so all services are valid and the walk reads
  // all of them.
  const int kServices = 5000;
  std::string services = "[";
  for (int i = 0; i < kServices; ++i) {
    services += (i == 0 ? "" : ",") + std::string(R"({"Name":"s)") + std::to_string(i) +
                R"(","Protocol":"tcp","Port":)" + std::to_string(i % 65535 + 1) + R"(,"Security":"none"})";
  }
  services += "]";
  // Suffixes repeat after 9000 and have at most four decimal digits, which are valid hex groups.
  // The last index 39999 gives 39999 % 9000 + 1 = 4000, so "fd00::4000". The size check shows
  // duplicates are kept.
  const int kAddresses = 40000;
  std::string addresses = "[";
  for (int i = 0; i < kAddresses; ++i) {
    addresses += (i == 0 ? "\"fd00::" : ",\"fd00::") + std::to_string(i % 9000 + 1) + "\"";
  }
  addresses += "]";
  const std::string payload = R"({"Name":"big","DomainName":"app.example","IPv6":)" + addresses +
                              R"(,"ServerCapabilities":)" + services +
                              R"(,"ClientCapabilities":[{"mqtt#svc":)" + actionList + "}]}";

  ManifestParser parser(payload);
  EXPECT_EQ(parser.GetFqn(), "big.app.example");
  const std::vector<std::string> parsed = parser.GetIpv6Address();
  ASSERT_EQ(parsed.size(), static_cast<size_t>(kAddresses));
  EXPECT_EQ(parsed.back(), "fd00::" + std::to_string((kAddresses - 1) % 9000 + 1));
  int count = 0;
  // The loop stops on the end marker, a valid service with an empty name.
  for (ManifestParser::Service s = parser.ExtractService(); s.valid && !s.name.empty();
       s = parser.ExtractService()) {
    EXPECT_EQ(s.name, "s" + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, kServices);
  const ManifestParser::Action action = parser.ExtractAction();
  EXPECT_TRUE(action.valid);
  // The single action element holds all 200000 actions, and the next call reports the end.
  EXPECT_EQ(action.actions.size(), static_cast<size_t>(2 * kActions - 1));
  EXPECT_EQ(parser.ExtractAction().protocol, "");
}

// Nesting 5000 levels deep, a truncated document and 100000 unbalanced braces must all give empty
// services without a crash.
TEST(ManifestParserLargeInput, DeeplyNestedAndUnbalancedDocumentsAreRejectedQuietly) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string payloads[] = {
      R"({"Name":"n","DomainName":"d","ServerCapabilities":)" + deep + "}",
      R"({"Name":"n","DomainName":"d","ClientCapabilities":[{"mqtt#s":)" + deep + "}]}",
      R"({"Name":"n","DomainName":"d","ServerCapabilities":[{"Port":1)",
      std::string(100000, '{'),
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.substr(0, 60));
    ManifestParser parser(payload);
    const ManifestParser::Service service = parser.ExtractService();
    EXPECT_EQ(service.name, "");
    const ManifestParser::Action action = parser.ExtractAction();
    // Only the row with the deep action value still yields the protocol "mqtt" from its key; the
    // others give an empty protocol.
    EXPECT_EQ(action.protocol, payload.find("mqtt#s") != std::string::npos ? "mqtt" : "");
  }
}

}  // namespace
