// The manifest checks: each fault with its message and place, what the daemon's shape check reports of
// them, and manifests that pass.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ManifestCheck.h"
#include "StrictJsonValidator.h"

namespace {

using plenar::ManifestFinding;

// "line:column message" of each finding.
std::vector<std::string> Describe(const std::string& payload, const std::vector<ManifestFinding>& findings) {
  // Turns each finding's byte offset into a 1-based line and column with PositionOf, so the
  // expectations read as places in the text.
  std::vector<std::string> lines;
  for (const ManifestFinding& finding : findings) {
    const json_parser::TextPosition at = json_parser::PositionOf(payload, finding.offset);
    lines.push_back(std::to_string(at.line) + ":" + std::to_string(at.column) + " " + finding.message);
  }
  return lines;
}

// A manifest of n.d.example with `members` added after its name and domain.
std::string App(const std::string& members) {
  // App(R"("IPv6":5)") gives {"Name":"n","DomainName":"d.example","IPv6":5}; empty members add no
  // comma.
  return R"({"Name":"n","DomainName":"d.example")" + (members.empty() ? "" : "," + members) + "}";
}

// Puts members inside the single object of a ServerCapabilities array.
std::string Service(const std::string& members) { return App(R"("ServerCapabilities":[{)" + members + "}]"); }

// The element becomes the only entry of ClientCapabilities, so it can also be a non-object to test
// that fault.
std::string Use(const std::string& element) { return App(R"("ClientCapabilities":[)" + element + "]"); }

// A server capability that passes every check; cases append to it or replace single members.
const std::string kGoodService = R"("Name":"route","Protocol":"someip","Port":30501,"Security":"authentic")";

struct Expected {
  std::string at;  // the text the finding points at: its first occurrence at or after `after`
  std::string message;
  // Empty by default: find("") returns 0, so the search starts at the top. The "repeated key" row
  // uses "d.example" to reach the second "DomainName".
  std::string after = "";
};

// One row: a payload and the findings CheckManifestPayload must return, in order.
struct Case {
  const char* name;
  std::string payload;
  std::vector<Expected> findings;
  bool shape;  // whether CheckManifestShape reports the same (else it reports nothing)
};

// Locates each expected text in the payload and renders the findings with Describe, so both sides
// of the comparison are the same line:column strings.
std::vector<std::string> Expect(const std::string& payload, const std::vector<Expected>& expected) {
  std::vector<ManifestFinding> findings;
  for (const Expected& e : expected) {
    // If after or at is absent, the offset is npos and the EXPECT_NE below fails the row.
    const std::size_t offset = payload.find(e.at, payload.find(e.after));
    EXPECT_NE(offset, std::string::npos) << e.at;
    findings.push_back({offset, e.message});
  }
  return Describe(payload, findings);
}

TEST(ManifestCheck, EachFaultWithItsPlace) {
  // Shared tail of the character messages for the domain and the FQN.
  const std::string onlyLetters = R"(may contain only letters, digits, "_", "-" and ".")";
  // Rows marked true are syntax and key faults that the shape check also reports; rows marked
  // false are value faults on which it stays silent.
  const Case cases[] = {
      {"missing comma",
       R"({"Name":"n" "DomainName":"d.example"})",
       {{R"("DomainName")", R"(not strict JSON: expected "," or "}" after the member's value)"}},
       true},
      {"bare word as action",
       Use(R"({"p#s":[subscribe]})"),
       {{"subscribe", "not strict JSON: a bare word; text values need double quotes"}},
       true},
      {"unknown key",
       App(R"("ClientCapabilitys":[])"),
       {{R"("ClientCapabilitys")",
         R"(unknown key "ClientCapabilitys", which the daemon ignores (did you mean "ClientCapabilities"?))"}},
       true},
      {"unknown key without a near one",
       App(R"("Vendor":{"x":1})"),
       {{R"("Vendor")", R"(unknown key "Vendor", which the daemon ignores)"}},
       true},
      {"repeated key",
       App(R"("DomainName":"other.example")"),
       {{R"("DomainName")", R"(repeated key "DomainName"; the daemon reads only the first)", "d.example"}},
       true},
      {"unknown key in a server capability",
       Service(kGoodService + R"(,"Prot":"x")"),
       {{R"("Prot")",
         R"(unknown key "Prot" in a server capability, which the daemon ignores (did you mean "Port"?))"}},
       true},
      {"second member of a client capability",
       Use(R"({"p#s":["a"],"q#t":["b"]})"),
       {{R"("q#t")", R"(a client capability has one member; the daemon ignores "q#t")"}},
       true},
      {"not an object", R"(["Name"])", {{"[", "the manifest is not a JSON object"}}, false},
      {"no name and domain",
       "{}",
       {{"{", R"(required key "Name" is missing)"}, {"{", R"(required key "DomainName" is missing)"}},
       false},
      {"name not a string", R"({"Name":5,"DomainName":"d"})", {{"5", R"("Name" must be a string)"}}, false},
      {"empty name", R"({"Name":"","DomainName":"d"})", {{R"("")", R"("Name" is empty)"}}, false},
      {"domain characters",
       R"({"Name":"n","DomainName":"d/e"})",
       {{R"("d/e")", R"("DomainName" "d/e" )" + onlyLetters}},
       false},
      {"FQN characters",
       R"({"Name":"a b","DomainName":"d"})",
       {{R"("a b")", R"(the FQN "a b.d" )" + onlyLetters}},
       false},
      {"name found first inside a capability",
       R"({"ServerCapabilities":[{)" + kGoodService + R"(}],"Name":"n","DomainName":"d"})",
       {{R"("Name":"n")",
         R"(the daemon reads "Name" from its first occurrence, "route" inside another object; put this member )"
         R"(before that object)"}},
       false},
      {"address that does not parse",
       App(R"("IPv6":["fd00::10","fd00::zz"])"),
       {{R"("fd00::zz")",
         R"("fd00::zz" is not an IPv6 address; the daemon then takes none of the manifest's addresses)"}},
       false},
      {"single address that does not parse",
       App(R"("IPv6":"10.0.0.1")"),
       {{R"("10.0.0.1")",
         R"("10.0.0.1" is not an IPv6 address; the daemon then takes none of the manifest's addresses)"}},
       false},
      {"addresses of the wrong type",
       App(R"("IPv6":5)"),
       {{"5", R"("IPv6" must be a string or an array of strings)"}},
       false},
      {"port out of range",
       Service(R"("Name":"s","Protocol":"p","Port":70000,"Security":"none")"),
       {{"70000", R"("Port" 70000 must be a number from 1 to 65535)"}},
       false},
      {"port a word",
       Service(R"("Name":"s","Protocol":"p","Port":"http","Security":"none")"),
       {{R"("http")", R"("Port" "http" must be a number from 1 to 65535)"}},
       false},
      {"port with trailing text",
       Service(R"("Name":"s","Protocol":"p","Port":" 42x","Security":"none")"),
       {{R"(" 42x")", R"("Port" " 42x" is read as 42; write the number alone)"}},
       false},
      {"unknown security word",
       Service(R"("Name":"s","Protocol":"p","Port":1,"Security":"secret")"),
       {{R"("secret")", R"("Security" "secret" must be none, authentic or confidential)"}},
       false},
      {"service name and protocol characters",
       Service(R"("Name":"s'","Protocol":"p.q","Port":1,"Security":"none")"),
       {{R"("s'")", R"(service name "s'" may contain only letters, digits, "_", "-", "." and ":")"},
        {R"("p.q")", R"(protocol "p.q" may contain only letters, digits, "_" and "-")"}},
       false},
      {"server capability without security",
       Service(R"("Name":"s","Protocol":"p","Port":1)"),
       {{R"({"Name":"s")", R"(a server capability needs "Security")"}},
       false},
      {"server capability not an object",
       App(R"("ServerCapabilities":["route"])"),
       {{R"("route")", "a server capability must be an object"}},
       false},
      {"capability key without service",
       Use(R"({"mqtt":["a"]})"),
       {{R"("mqtt")", R"(capability key "mqtt" must be "protocol#service" or "protocol#service#resource")"}},
       false},
      {"capability key starting with #",
       Use(R"({"#s":["a"]})"),
       {{R"("#s")", R"(capability key "#s" must be "protocol#service" or "protocol#service#resource")"}},
       false},
      {"capability key with a semicolon",
       Use(R"({"p#s#r;drop":["a"]})"),
       {{R"("p#s#r;drop")", R"(capability key "p#s#r;drop" may not contain "'" or ";")"}},
       false},
      {"capability protocol characters",
       Use(R"({"p q#s":["a"]})"),
       {{R"("p q#s")",
         R"(protocol "p q" of capability key "p q#s" may contain only letters, digits, "_" and "-")"}},
       false},
      {"no actions", Use(R"({"p#s":[]})"), {{"[]", R"("p#s" has no actions)"}}, false},
      {"actions not an array",
       Use(R"({"p#s":"read"})"),
       {{R"("read")", R"(the actions of "p#s" must be an array of strings)"}},
       false},
      {"action characters",
       Use(R"({"p#s":["pub lish",7]})"),
       {{R"("pub lish")", R"(action "pub lish" may contain only letters, digits, "_", "-" and ",")"},
        {"7", "an action must be a string"}},
       false},
      {"all next to other actions",
       Use(R"({"p#s":["all","read"]})"),
       {{R"("read")",
         R"("read" next to "all": "all" allows every action, and the daemon logs an error for each action next to it)"}},
       false},
      {"client capability not an object",
       Use(R"("p#s")"),
       {{R"("p#s")",
         R"(a client capability must be an object with one member "protocol#service[#resource]": [actions])"}},
       false},
  };
  for (const Case& c : cases) {
    // Names the row and shows its payload in any failure message.
    SCOPED_TRACE(std::string(c.name) + ": " + c.payload);
    const std::vector<std::string> expected = Expect(c.payload, c.findings);
    EXPECT_EQ(Describe(c.payload, plenar::CheckManifestPayload(c.payload)), expected);
    // The shape check must return the same list when shape is set, and nothing otherwise.
    EXPECT_EQ(Describe(c.payload, plenar::CheckManifestShape(c.payload)),
              c.shape ? expected : std::vector<std::string>{});
  }
}

// Findings come in document order, not grouped by kind, and columns count from 1.
TEST(ManifestCheck, FindingsComeInDocumentOrderWithLinesAndColumns) {
  const std::string payload =
      "{\n"
      "  \"Name\": \"n\",\n"
      "  \"DomainName\": \"d.example\",\n"
      "  \"IPv6\": [\"fd00::zz\"],\n"
      "  \"Extra\": 1,\n"
      "  \"ServerCapabilities\": [{\"Name\": \"s\", \"Protocol\": \"p\", \"Port\": 0, \"Security\": "
      "\"none\"}]\n"
      "}\n";
  // Column trace for the port: two spaces, then the 20-character "ServerCapabilities" at 3 to 22,
  // then ": [{" and the earlier members, which put the 0 at 65. "4:12" is the address's opening
  // quote after `  "IPv6": [`, and "5:3" is the quote of "Extra".
  EXPECT_EQ(
      Describe(payload, plenar::CheckManifestPayload(payload)),
      (std::vector<std::string>{
          "4:12 \"fd00::zz\" is not an IPv6 address; the daemon then takes none of the manifest's addresses",
          "5:3 unknown key \"Extra\", which the daemon ignores",
          "6:65 \"Port\" 0 must be a number from 1 to 65535"}));
  // Of the three faults only the unknown key is a shape fault, so the address and the port go
  // unreported here.
  EXPECT_EQ(Describe(payload, plenar::CheckManifestShape(payload)),
            std::vector<std::string>{"5:3 unknown key \"Extra\", which the daemon ignores"});

  // The comma after "d" is missing, so the fault is placed at the next key and reported as 4:3.
  const std::string broken = "{\n  \"Name\": \"n\",\n  \"DomainName\": \"d\"\n  \"IPv6\": []\n}";
  EXPECT_EQ(
      Describe(broken, plenar::CheckManifestShape(broken)),
      std::vector<std::string>{"4:3 not strict JSON: expected \",\" or \"}\" after the member's value"});
}

// Covers tolerated forms: a quoted port, mixed-case security, "all" alone, a key with an empty
// service and extra '#', one address as a string, an empty address string and whitespace around
// every token.
TEST(ManifestCheck, CleanManifestsPass) {
  const std::string cases[] = {
      App(""),
      App(R"("IPv6":["fd00::10","fe80::1"],"ServerCapabilities":[{)" + kGoodService +
          R"(},{"Name":"tuner:v2","Protocol":"tcp","Port":"443","Security":"Confidential"}],)"
          R"("ClientCapabilities":[{"mqtt#position#gps/fix":["subscribe","publish"]},{"someip#radio":["all"]},)"
          R"({"p##r#with#hash":["a,b"]}])"),
      App(R"("IPv6":"fd00:0:0::11","ServerCapabilities":[],"ClientCapabilities":[])"),
      App(R"("IPv6":"")"),
      "\n {\"Name\" : \"n\" ,\n \"DomainName\" : \"d\" } \n",
  };
  for (const std::string& payload : cases) {
    SCOPED_TRACE(payload);
    // Clean means neither checker returns any finding.
    EXPECT_EQ(Describe(payload, plenar::CheckManifestPayload(payload)), std::vector<std::string>{});
    EXPECT_EQ(Describe(payload, plenar::CheckManifestShape(payload)), std::vector<std::string>{});
  }
}

}  // namespace
