// The "explain" request: the answer to an allowed or may-offer question, and the capability rows behind
// it.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "CapabilityCacheIf.h"
#include "Explanation.h"
#include "JsonWriter.h"
#include "ManifestCacheIf.h"
#include "PlenarAdministration.h"
#include "PolicyQuestion.h"

namespace plenar {

using admin_socket::AdminServer;
using admin_socket::JsonWriter;
using ClientRow = capability_query_if::ClientCapability;
using ServerRow = capability_query_if::ServerCapability;

namespace {

// Upper bound on the rows shown when no row grants; granting rows are never cut.
constexpr std::size_t kMaxNearest = 10;

// One capability row as the explanation shows it.
struct RowView {
  std::string fqn;
  std::string text;    // the row's values, in words
  // Spliced raw into the JSON answer; together with fqn it is the key that tells two rows apart.
  std::string fields;  // the row's values, as JSON members of one object
  // Condition names from FailedConditions, empty when the row grants.
  std::vector<std::string> failed;
};

// Byte-wise lower-casing; the cast through unsigned char keeps tolower defined for bytes above
// 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The stored action list without its enclosing commas.
std::string Actions(const std::string& stored) {
  // ",read,write," becomes "read,write"; a string under two characters is returned as it is.
  return stored.size() >= 2 ? stored.substr(1, stored.size() - 2) : stored;
}

// The failures of `row` against the domain it fits best.
template <typename Query, typename Row>
std::vector<std::string> BestFailures(const Query& query, const std::vector<std::string>& domains,
                                      const Row& row) {
  // An address that stands for no domain: no row's application is in it.
  if (domains.empty()) return FailedConditions(query, query.domain, row);
  std::vector<std::string> best;
  // Keeps the first domain with the fewest failures, since the comparison is strict: failures 2
  // under the first domain and 1 under the second keep the second's one.
  for (std::size_t i = 0; i < domains.size(); ++i) {
    std::vector<std::string> failed = FailedConditions(query, domains[i], row);
    if (i == 0 || failed.size() < best.size()) best = std::move(failed);
  }
  return best;
}

// A question the decision refuses as invalid: its answer and why, and no rows, since none is looked at.
std::string InvalidQuestion(const std::string& question, bool answer, const std::string& why, bool json) {
  // The JSON form carries only `why` under "invalid"; the prefixed reason is for the text form.
  const std::string reason = "the question is invalid: " + why;
  if (json) {
    return JsonWriter::Object()
        .AddBool("ok", true)
        .AddBool("answer", answer)
        .Raw("explain", JsonWriter::Object()
                            .Add("question", question)
                            .AddBool("answer", answer)
                            .Add("invalid", why)
                            .Text())
        .Text();
  }
  // Only "allowed" and "may-offer" are passed, so any other question would read as a may-offer
  // one.
  const std::string verdict =
      question == "allowed" ? (answer ? "allowed" : "denied") : (answer ? "may offer" : "may not offer");
  return JsonWriter::Object()
      .AddBool("ok", true)
      .AddBool("answer", answer)
      .Add("text", question + ": " + verdict + "\n" + reason)
      .Text();
}

std::string Join(const std::vector<std::string>& words, const std::string& separator) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

}  // namespace

std::string PlenarAdministration::Explain(const Arguments& arguments, bool json) const {
  // Every argument name is checked before any is used, so a misspelt one is an error rather than
  // ignored.
  static const std::set<std::string> kKnown = {"domain",   "address", "protocol", "service",
                                               "resource", "action",  "port"};
  for (const auto& argument : arguments) {
    if (kKnown.count(argument.first) == 0) {
      return AdminServer::ErrorAnswer("unknown argument \"" + argument.first + "\" of \"explain\"");
    }
  }
  // An absent argument reads as empty, so presence checks below use count instead.
  auto get = [&arguments](const std::string& name) {
    const auto found = arguments.find(name);
    return found == arguments.end() ? std::string() : found->second;
  };
  // Rejects both given as well as neither: the two presence flags compare equal in both cases.
  if ((arguments.count("domain") != 0) == (arguments.count("address") != 0)) {
    return AdminServer::ErrorAnswer("\"explain\" needs either \"domain\" or \"address\"");
  }
  if (get("protocol").empty() || get("service").empty()) {
    return AdminServer::ErrorAnswer("\"explain\" needs \"protocol\" and \"service\"");
  }
  // The presence of "action", even with an empty value, makes it an allowed question; otherwise it
  // is a may-offer one.
  const bool isAction = arguments.count("action") != 0;
  if (isAction && arguments.count("port") != 0) {
    return AdminServer::ErrorAnswer(
        "\"port\" belongs to a may-offer question, which takes no \"action\": give one of the two");
  }
  if (!isAction && arguments.count("resource") != 0) {
    return AdminServer::ErrorAnswer("\"resource\" belongs to an allowed question: give \"action\" too");
  }
  // Stays 0 when no port or an empty one is given, which the may-offer row check treats as any
  // port.
  unsigned long port = 0;
  if (!isAction && !get("port").empty()) {
    const std::string text = get("port");
    // The length and digit checks come first so stoul neither throws nor overflows; "70000" passes
    // both and is caught by the bound.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        (port = std::stoul(text)) > 65535) {
      return AdminServer::ErrorAnswer("port must be a number from 0 to 65535");
    }
  }

  // An address is asked about in the domain's place; DomainsOf turns either into the registered
  // domains it stands for, empty for none.
  const std::string domain = arguments.count("domain") != 0 ? get("domain") : get("address");
  const std::shared_ptr<const CapabilityCacheIf> capabilities = sources_.core->GetCapabilityCacheIf();
  const std::vector<std::string> domains = capabilities->DomainsOf(domain);
  bool answer = false;
  std::string invalid;
  std::vector<RowView> rows;
  std::set<std::string> seen;
  // A row reached by more than one lookup arrives twice; the fqn plus JSON fields key keeps the
  // first copy in its place.
  auto add = [&rows, &seen](RowView view) {
    if (seen.insert(view.fqn + '\n' + view.fields).second) rows.push_back(std::move(view));
  };

  if (isAction) {
    const capability_query_if::QueryAction query{domain, get("protocol"), get("service"), get("resource"),
                                                 get("action")};
    // The answer comes from the core's own decision on the raw query, before normalising, so even
    // an invalid question reports it.
    answer = sources_.core->IsActionAllowed(query);
    // On failure NormalisedAction leaves its reason in `invalid`, and no rows are gathered.
    const std::optional<capability_query_if::QueryAction> normalised = NormalisedAction(query, invalid);
    if (!normalised) return InvalidQuestion("allowed", answer, invalid, json);
    const capability_query_if::QueryAction& lower = *normalised;
    std::vector<ClientRow> candidates;
    // Candidates are looked up once per domain the question stands for and then by the lowered
    // service, with the same vector passed to each lookup.
    for (const std::string& d : domains) capabilities->GetClientCapabilities({d, "", "", "", ""}, candidates);
    capabilities->GetClientCapabilities({"", "", lower.service, "", ""}, candidates);
    // Failures are judged against the lowered query, the form the rules compare.
    for (const ClientRow& row : candidates) {
      add({row.domain,
           "client capability: service \"" + row.service + "\", protocol \"" + row.protocol +
               "\", resource \"" + row.resource + "\", actions \"" + Actions(row.action) + "\"",
           JsonWriter::Object()
               .Add("service", row.service)
               .Add("protocol", row.protocol)
               .Add("resource", row.resource)
               .Add("actions", Actions(row.action))
               .Text(),
           BestFailures(lower, domains, row)});
    }
  } else {
    const capability_query_if::QueryService query{domain, get("protocol"), get("service"),
                                                  static_cast<uint16_t>(port)};
    answer = sources_.core->IsServiceOfferingAllowed(query);
    const std::optional<capability_query_if::QueryService> normalised = NormalisedService(query, invalid);
    // As in the allowed branch, an invalid question is answered without rows.
    if (!normalised) return InvalidQuestion("may-offer", answer, invalid, json);
    const capability_query_if::QueryService& lower = *normalised;
    std::vector<ServerRow> candidates;
    for (const std::string& d : domains) {
      capabilities->GetServerCapabilities({d, "", "", 0xFFFF, capability_query_if::kSecurityLevelAny},
                                          candidates);
    }
    capabilities->GetServerCapabilities(
        {"", "", lower.service, 0xFFFF, capability_query_if::kSecurityLevelAny}, candidates);
    for (const ServerRow& row : candidates) {
      add({row.domain,
           "server capability: service \"" + row.service + "\", protocol \"" + row.protocol + "\", port " +
               std::to_string(row.port) + ", security level " + std::to_string(row.securityLevel),
           JsonWriter::Object()
               .Add("service", row.service)
               .Add("protocol", row.protocol)
               .Add("port", static_cast<int>(row.port))
               .Add("securityLevel", static_cast<int>(row.securityLevel))
               .Text(),
           BestFailures(lower, domains, row)});
    }
  }

  // Stable, so rows failing equally many conditions keep their lookup order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RowView& a, const RowView& b) { return a.failed.size() < b.failed.size(); });
  // Because of the sort, some row grants exactly when the first one fails nothing.
  const bool granted = !rows.empty() && rows.front().failed.empty();
  // Granting rows all; otherwise those that fail the fewest conditions, up to kMaxNearest.
  const std::size_t fewest = rows.empty() ? 0 : rows.front().failed.size();
  std::vector<RowView> shown;
  for (RowView& row : rows) {
    // The sort makes the break correct: failure counts 0,0,1 show two rows; twelve rows failing 1
    // each show the first ten.
    if (row.failed.size() > fewest || (!granted && shown.size() == kMaxNearest)) break;
    shown.push_back(std::move(row));
  }
  std::map<std::string, std::vector<ManifestCacheIf::ManifestListing>> manifests;
  // Grouped by fqn, since one application can be listed by several manifests; each shown row lists
  // all of its own.
  for (auto& manifest : sources_.core->GetManifestCacheIf()->ListManifests()) {
    manifests[manifest.fqn].push_back(std::move(manifest));
  }
  const std::string question = isAction ? "allowed" : "may-offer";
  const std::string verdict =
      isAction ? (answer ? "allowed" : "denied") : (answer ? "may offer" : "may not offer");
  // The rows come from the tables, the answer from the decision path: they can only differ by a fault.
  const std::string disagreement = granted == answer ? "" : "the rows below disagree with the answer";

  if (json) {
    JsonWriter rowsJson = JsonWriter::Array();
    for (const RowView& row : shown) {
      JsonWriter from = JsonWriter::Array();
      // operator[] yields an empty list for an fqn with no listing, so such a row shows no
      // manifests.
      for (const auto& manifest : manifests[row.fqn]) {
        from.PushRaw(JsonWriter::Object()
                         .Add("collection", manifest.collection)
                         .Add("source", manifest.source)
                         .Add("timeStamp", manifest.timeStamp)
                         .Add("digest", manifest.digest)
                         .AddBool("native", manifest.native)
                         .Text());
      }
      JsonWriter failed = JsonWriter::Array();
      for (const std::string& condition : row.failed) failed.Push(condition);
      rowsJson.PushRaw(JsonWriter::Object()
                           .Add("fqn", row.fqn)
                           .Raw("capability", row.fields)
                           .Raw("failed", failed.Text())
                           .Raw("manifests", from.Text())
                           .Text());
    }
    JsonWriter domainsJson = JsonWriter::Array();
    for (const std::string& d : domains) domainsJson.Push(d);
    JsonWriter explanation = JsonWriter::Object();
    explanation.Add("question", question).AddBool("answer", answer).Raw("domains", domainsJson.Text());
    // The key names what the rows are: "granting" when some row grants, "nearest" otherwise.
    explanation.Raw(granted ? "granting" : "nearest", rowsJson.Text());
    if (!disagreement.empty()) explanation.Add("warning", disagreement);
    return JsonWriter::Object()
        .AddBool("ok", true)
        .AddBool("answer", answer)
        .Raw("explain", explanation.Text())
        .Text();
  }

  std::string text = question + ": " + verdict + "\n";
  if (domains.empty()) {
    text += "the address " + domain + " has no registered domain: no application acts for it\n";
  } else if (domains.size() > 1 || domains.front() != Lower(domain)) {
    text += domain + " stands for: " + Join(domains, ", ") + "\n";
  }
  if (!disagreement.empty()) text += "warning: " + disagreement + "\n";
  if (shown.empty()) {
    // Reached when no lookup returned any row; the service is shown lowered, as it was looked up.
    text += "no capability row of an application in " + (domains.empty() ? domain : Join(domains, ", ")) +
            " nor of the service \"" + Lower(get("service")) + "\"";
    return JsonWriter::Object().AddBool("ok", true).AddBool("answer", answer).Add("text", text).Text();
  }
  text += granted ? "granted by:\n" : "no row grants it; the nearest:\n";
  for (const RowView& row : shown) {
    text += "  " + row.fqn + ": " + row.text + "\n";
    for (const auto& manifest : manifests[row.fqn]) {
      // The file is named only when it adds something beyond the collection.
      text +=
          "    manifest in collection " + manifest.collection +
          (manifest.source.empty() || manifest.source == manifest.collection ? ""
                                                                             : ", file " + manifest.source) +
          ", time stamp " + manifest.timeStamp + ", digest " + manifest.digest + "\n";
    }
    if (!row.failed.empty()) text += "    fails on: " + Join(row.failed, ", ") + "\n";
  }
  // Drops the final newline; the text reaches here ending in one, since at least one row was
  // written.
  text.pop_back();
  return JsonWriter::Object().AddBool("ok", true).AddBool("answer", answer).Add("text", text).Text();
}

}  // namespace plenar
