/*
 * Walks a manifest payload through a strict JSON view and collects findings, each tied to a byte
 * offset. Checker::Run stops at the first strict syntax error. Otherwise it gathers the known
 * top-level members and descends into the server and client capability arrays. The `rules_` flag
 * adds the content rules on top of the shape findings (unknown, repeated or ignored members). The
 * content tests call the daemon's own functions (MatchesCharacterSet, ParseServicePort, FormatIpv6
 * and the ManifestParser statics), so both give the same verdict. Findings are appended as they
 * are found and sorted by offset at the end.
 */
#include "ManifestCheck.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "InputValidation.h"
#include "JsonParser.h"
#include "JsonValueView.h"
#include "ManifestParser.h"
#include "StrictJsonValidator.h"

namespace plenar {
namespace {

using json_parser::JsonMember;
using json_parser::JsonValueView;
using Kind = json_parser::JsonValueView::Kind;

// Names are compared case-sensitively, so "name" is reported as unknown, with a suggestion.
const std::vector<std::string> kManifestKeys = {"Name", "DomainName", "IPv6", "ServerCapabilities",
                                                "ClientCapabilities"};
const std::vector<std::string> kServiceKeys = {"Name", "Protocol", "Port", "Security"};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// `text`, cut to a length that fits a message.
std::string Excerpt(const std::string& text) {
  constexpr std::size_t kMaxLength = 40;
  return text.size() <= kMaxLength ? text : text.substr(0, kMaxLength) + "...";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Edit distance, ignoring letter case: finds the key a misspelt one was meant to be.
std::size_t Distance(const std::string& a, const std::string& b) {
  const std::string x = Lower(a);
  const std::string y = Lower(b);
  // Single-row Levenshtein. After row i, row[j] is the distance between the first i characters of
  // x and the first j of y. `diagonal` keeps the old row[j-1] before it is overwritten. For
  // example, "Nmae" against "Name" gives 2.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      // The three terms are deletion, insertion, and substitution (free when the characters
      // match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string Suggestion(const std::string& name, const std::vector<std::string>& known) {
  // The first key within two edits wins, in the order of `known`, not the closest one. Letter case
  // is ignored, so an unknown "port" has distance 0 and gets (did you mean "Port"?).
  constexpr std::size_t kMaxTypos = 2;
  for (const std::string& key : known) {
    if (Distance(name, key) <= kMaxTypos) return " (did you mean " + Quoted(key) + "?)";
  }
  return "";
}

class Checker {
 public:
  // Keeps a reference to `payload`, so a Checker must not outlive it. Both entry points build and
  // run one within a single expression.
  Checker(const std::string& payload, bool rules) : payload_(payload), rules_(rules) {}

  std::vector<ManifestFinding> Run() {
    // The syntax check comes first, so the view below only ever parses strict JSON. A syntax fault
    // is the only finding of the run.
    if (const auto error = json_parser::FindJsonSyntaxError(payload_)) {
      Add(error->offset, "not strict JSON: " + error->message);
      return findings_;
    }
    const JsonValueView root = JsonValueView::Root(payload_);
    if (root.GetKind() != Kind::kObject) {
      if (rules_) Add(root.Offset(), "the manifest is not a JSON object");
      return findings_;
    }
    // This runs in both modes, so unknown and repeated top-level names are always reported.
    const std::map<std::string, JsonMember> members = KnownMembers(root, kManifestKeys, "");
    if (rules_) {
      CheckFqn(root, members);
      CheckFoundFirst(members);
      if (members.count("IPv6") != 0) CheckAddresses(members.at("IPv6").value);
    }
    // The capability walks run in both modes because they report ignored members. Their content
    // checks test `rules_` inside.
    if (members.count("ServerCapabilities") != 0) CheckServices(members.at("ServerCapabilities").value);
    if (members.count("ClientCapabilities") != 0) CheckUses(members.at("ClientCapabilities").value);
    // A stable sort keeps findings with the same offset in the order they were added, such as
    // several missing keys of one server capability.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ManifestFinding& a, const ManifestFinding& b) { return a.offset < b.offset; });
    return findings_;
  }

 private:
  void Add(std::size_t offset, std::string message) { findings_.push_back({offset, std::move(message)}); }

  // The first member of each known name of `object`; unknown and repeated names are findings.
  std::map<std::string, JsonMember> KnownMembers(const JsonValueView& object,
                                                 const std::vector<std::string>& known,
                                                 const std::string& where) {
    std::map<std::string, JsonMember> found;
    for (const JsonMember& member : object.Members()) {
      const std::string name(member.name);
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        Add(member.nameOffset,
            "unknown key " + Quoted(name) + where + ", which the daemon ignores" + Suggestion(name, known));
      } else if (!found.emplace(name, member).second) {
        Add(member.nameOffset, "repeated key " + Quoted(name) + where + "; the daemon reads only the first");
      }
    }
    return found;
  }

  // The string value of `member`, or nothing (and a finding) when it is not a string.
  bool StringValue(const JsonMember& member, std::string& value) {
    // The finding is placed at the value, and `value` stays unchanged when this returns false.
    if (member.value.GetKind() != Kind::kString) {
      Add(member.value.Offset(), Quoted(std::string(member.name)) + " must be a string");
      return false;
    }
    value = std::string(member.value.Raw());
    return true;
  }

  void CheckFqn(const JsonValueView& root, const std::map<std::string, JsonMember>& members) {
    std::string name;
    std::string domain;
    bool complete = true;
    for (const char* key : {"Name", "DomainName"}) {
      const auto member = members.find(key);
      // Binds the output to the variable for this key, so one loop body fills both.
      std::string& value = std::string(key) == "Name" ? name : domain;
      if (member == members.end()) {
        Add(root.Offset(), "required key " + Quoted(key) + " is missing");
        complete = false;
      } else if (!StringValue(member->second, value)) {
        complete = false;
      } else if (value.empty()) {
        Add(member->second.value.Offset(), Quoted(key) + " is empty");
        complete = false;
      }
    }
    // The FQN tests need both parts as non-empty strings. A missing part gives one finding and no
    // follow-up.
    if (!complete) return;
    // The domain is tested alone first, so its fault is reported at "DomainName". Name "a b" with
    // DomainName "example.org" instead gets the FQN finding at "Name".
    if (!MatchesCharacterSet(domain, kDotted)) {
      Add(members.at("DomainName").value.Offset(),
          "\"DomainName\" " + Quoted(domain) + " may contain only " + DescribeCharacterSet(kDotted));
      return;
    }
    const std::string fqn = name + "." + domain;
    if (!MatchesCharacterSet(fqn, kDotted)) {
      Add(members.at("Name").value.Offset(),
          "the FQN " + Quoted(fqn) + " may contain only " + DescribeCharacterSet(kDotted));
    }
  }

  // The daemon takes each member from its first occurrence at any depth (JsonParser::GetValueByKey).
  void CheckFoundFirst(const std::map<std::string, JsonMember>& members) {
    // A lenient reader over the same text. GetValueByKey takes the first occurrence at any depth,
    // so a mismatch means a nested member of that name comes first. For example,
    // {"ServerCapabilities":[{"Name":"x"}],"Name":"app"} makes it read x.
    json_parser::JsonParser reader(payload_);
    for (const auto& [name, member] : members) {
      const std::string read = reader.GetValueByKey(name);
      if (read != member.value.Raw()) {
        Add(member.nameOffset, "the daemon reads " + Quoted(name) + " from its first occurrence, " +
                                   Quoted(Excerpt(read)) +
                                   " inside another object; put this member before that object");
      }
    }
  }

  void CheckAddresses(const JsonValueView& value) {
    // Each address gets its own finding. The check goes on after a bad one.
    const auto checkOne = [this](const JsonValueView& address) {
      if (address.GetKind() != Kind::kString) {
        Add(address.Offset(), "an IPv6 address must be a string");
      } else if (FormatIpv6(std::string(address.Raw())).empty()) {
        Add(address.Offset(),
            Quoted(std::string(address.Raw())) +
                " is not an IPv6 address; the daemon then takes none of the manifest's addresses");
      }
    };
    if (value.GetKind() == Kind::kArray) {
      for (const JsonValueView& address : value.Elements()) checkOne(address);
    } else if (value.GetKind() == Kind::kString) {
      // An empty string counts as an absent member for GetIpv6Address, so it is not tested.
      if (!value.Raw().empty()) checkOne(value);
    } else {
      Add(value.Offset(), "\"IPv6\" must be a string or an array of strings");
    }
  }

  void CheckServices(const JsonValueView& list) {
    if (list.GetKind() != Kind::kArray) {
      if (rules_) Add(list.Offset(), "\"ServerCapabilities\" must be an array");
      return;
    }
    for (const JsonValueView& element : list.Elements()) {
      if (element.GetKind() != Kind::kObject) {
        if (rules_) Add(element.Offset(), "a server capability must be an object");
        continue;
      }
      const std::map<std::string, JsonMember> members =
          KnownMembers(element, kServiceKeys, " in a server capability");
      if (rules_) CheckService(element, members);
    }
  }

  void CheckService(const JsonValueView& element, const std::map<std::string, JsonMember>& members) {
    for (const std::string& key : kServiceKeys) {
      // Each missing key is its own finding, at the offset of the capability object.
      if (members.count(key) == 0) Add(element.Offset(), "a server capability needs " + Quoted(key));
    }
    std::string text;
    if (members.count("Port") != 0) {
      const JsonValueView& port = members.at("Port").value;
      uint16_t number = 0;
      // A port may be written as a number or a string, and its raw text is parsed the way the
      // daemon parses it.
      text = std::string(port.Raw());
      if ((port.GetKind() != Kind::kNumber && port.GetKind() != Kind::kString) ||
          !ParseServicePort(text, number)) {
        Add(port.Offset(), "\"Port\" " + std::string(port.GetKind() == Kind::kString ? Quoted(text) : text) +
                               " must be a number from 1 to 65535");
      } else if (text != std::to_string(number)) {
        Add(port.Offset(), "\"Port\" " + Quoted(text) + " is read as " + std::to_string(number) +
                               "; write the number alone");
      }
    }
    // `text` is reused for each member. StringValue reports a value that is not a string by
    // itself.
    if (members.count("Name") != 0 && StringValue(members.at("Name"), text) &&
        !MatchesCharacterSet(text, kDottedColon)) {
      Add(members.at("Name").value.Offset(),
          "service name " + Quoted(text) + " may contain only " + DescribeCharacterSet(kDottedColon));
    }
    if (members.count("Protocol") != 0 && StringValue(members.at("Protocol"), text) &&
        !MatchesCharacterSet(text, kStrict)) {
      Add(members.at("Protocol").value.Offset(),
          "protocol " + Quoted(text) + " may contain only " + DescribeCharacterSet(kStrict));
    }
    // ParseSecurityLevel ignores letter case, so "Authentic" passes.
    if (members.count("Security") != 0 && StringValue(members.at("Security"), text) &&
        ManifestParser::ParseSecurityLevel(text) < 0) {
      Add(members.at("Security").value.Offset(), "\"Security\" " + Quoted(text) + " must be " +
                                                     SECURITY_NONE + ", " + SECURITY_AUTHENTIC + " or " +
                                                     SECURITY_CONFIDENTIAL);
    }
  }

  void CheckUses(const JsonValueView& list) {
    if (list.GetKind() != Kind::kArray) {
      if (rules_) Add(list.Offset(), "\"ClientCapabilities\" must be an array");
      return;
    }
    for (const JsonValueView& element : list.Elements()) {
      const std::vector<JsonMember> members = element.Members();
      // An element without members gets this finding in rules mode only. Shape mode skips it.
      if (members.empty()) {
        if (rules_) {
          Add(element.Offset(),
              "a client capability must be an object with one member \"protocol#service[#resource]\": "
              "[actions]");
        }
        continue;
      }
      // The daemon reads only the first member, so every later one is reported in both modes.
      for (std::size_t i = 1; i < members.size(); ++i) {
        Add(members[i].nameOffset,
            "a client capability has one member; the daemon ignores " + Quoted(std::string(members[i].name)));
      }
      if (rules_) CheckUse(members.front());
    }
  }

  void CheckUse(const JsonMember& use) {
    const std::string key(use.name);
    ManifestParser::Action action;
    // At most one key finding is given. The protocol and character tests only run after a
    // successful split, and the actions are checked in every case.
    if (!ManifestParser::SplitCapabilityKey(key, action)) {
      Add(use.nameOffset,
          "capability key " + Quoted(key) + " must be \"protocol#service\" or \"protocol#service#resource\"");
    } else if (!MatchesCharacterSet(action.protocol, kStrict)) {
      Add(use.nameOffset, "protocol " + Quoted(action.protocol) + " of capability key " + Quoted(key) +
                              " may contain only " + DescribeCharacterSet(kStrict));
    } else if (!IsFreeOfInvalidChars(action.service) || !IsFreeOfInvalidChars(action.resource)) {
      Add(use.nameOffset, "capability key " + Quoted(key) + " may not contain \"'\" or \";\"");
    }
    if (use.value.GetKind() != Kind::kArray) {
      Add(use.value.Offset(), "the actions of " + Quoted(key) + " must be an array of strings");
      return;
    }
    const std::vector<JsonValueView> elements = use.value.Elements();
    if (elements.empty()) Add(use.value.Offset(), Quoted(key) + " has no actions");
    std::vector<std::string> words;
    // Every element's raw text goes into `words`, strings or not, so indices match `elements` for
    // CombinesAllWithOthers.
    for (const JsonValueView& element : elements) words.emplace_back(element.Raw());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].GetKind() != Kind::kString) {
        Add(elements[i].Offset(), "an action must be a string");
      } else if (!MatchesCharacterSet(words[i], kCommaList)) {
        Add(elements[i].Offset(),
            "action " + Quoted(words[i]) + " may contain only " + DescribeCharacterSet(kCommaList));
      } else if (ManifestParser::CombinesAllWithOthers(words, i)) {
        Add(elements[i].Offset(), Quoted(words[i]) +
                                      " next to \"all\": \"all\" allows every action, and the daemon logs an "
                                      "error for each action next to it");
      }
    }
  }

  const std::string& payload_;
  // False for CheckManifestShape: only syntax and ignored-member findings are made.
  const bool rules_;
  std::vector<ManifestFinding> findings_;
};

}  // namespace

std::vector<ManifestFinding> CheckManifestShape(const std::string& payload) {
  return Checker(payload, false).Run();
}

std::vector<ManifestFinding> CheckManifestPayload(const std::string& payload) {
  return Checker(payload, true).Run();
}

}  // namespace plenar
