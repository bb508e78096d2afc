/*
 * Builds the administration socket's text and JSON replies from a snapshot of the alias list.
 * Handle checks the request name and that no arguments were given, then dispatches. Status counts
 * static and dynamic entries and adds uptime, the collection file, the default domain and the
 * authorised count. List writes one line or object per alias. Text output shows wildcard ids as
 * "any" and escapes control bytes in domains.
 */
#include "NomentAdministration.h"

#include <algorithm>
#include <utility>

#include "JsonWriter.h"
#include "NomentConstants.h"

namespace noment {

using admin_socket::AdminServer;
using admin_socket::JsonWriter;

namespace {

// Wildcards print as "any": (10, ANY_ID, 30) shows as "(10,any,30)".
std::string Field(unsigned int value) { return value == ANY_ID ? "any" : std::to_string(value); }
std::string Pid(int pid) { return pid == ANY_PID ? "any" : std::to_string(pid); }

// Dynamic domains come from other processes: control bytes are shown escaped, never sent to a terminal.
std::string Shown(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and 0x7F become \x with two lowercase hex digits, high nibble first: a tab
    // (0x09) shows as "\x09", 0x1B as "\x1b". Bytes from 0x80 up are copied unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      shown += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

NomentAdministration::NomentAdministration(std::shared_ptr<const AliasList> list,
                                           std::string staticCollection)
    : list_(std::move(list)),
      staticCollection_(std::move(staticCollection)),
      started_(std::chrono::steady_clock::now()) {}

std::string NomentAdministration::Handle(const AdminServer::Request& request) const {
  // The name is checked before the arguments, so an unknown name that comes with arguments gets
  // the unknown-request error.
  if (request.name != "status" && request.name != "list") {
    return AdminServer::ErrorAnswer("unknown request \"" + request.name + "\"; known: status, list");
  }
  if (!request.arguments.empty()) {
    return AdminServer::ErrorAnswer("\"" + request.name + "\" takes no arguments");
  }
  return request.name == "status" ? Status(request.json) : List(request.json);
}

std::string NomentAdministration::Status(bool json) const {
  // Both counts come from this one snapshot, so static plus dynamic always equals the number of
  // entries.
  const auto entries = list_->Entries();
  const auto dynamic = static_cast<uint64_t>(
      std::count_if(entries.begin(), entries.end(), [](const AliasListItem& item) { return item.dynamic; }));
  const uint64_t fixed = entries.size() - dynamic;
  // Whole seconds on the monotonic clock since construction, truncated: 59.9 s reports 59.
  const int64_t uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  const std::string fallback = list_->DefaultDomain();
  const auto authorized = static_cast<uint64_t>(list_->AuthorizedCount());
  if (json) {
    return AdminServer::DataAnswer("status", JsonWriter::Object()
                                                 .Add("version", NOMENT_VERSION)
                                                 .Add("uptimeSeconds", uptime)
                                                 .Add("staticCollection", staticCollection_)
                                                 .Add("defaultDomain", fallback)
                                                 .Add("staticAliases", fixed)
                                                 .Add("dynamicAliases", dynamic)
                                                 .Add("authorizedRegistrants", authorized)
                                                 .Text());
  }
  // Example: one static and two dynamic aliases with one authorised pattern give "aliases: 1
  // static, 2 dynamic; 1 process pattern may register aliases".
  const std::string text =
      "noment " + std::string(NOMENT_VERSION) + ", up " + std::to_string(uptime) + " s\n" +
      "static collection: " + (staticCollection_.empty() ? "(none)" : staticCollection_) + "\n" +
      "default domain: " + (fallback.empty() ? "(none)" : fallback) + "\n" +
      "aliases: " + std::to_string(fixed) + " static, " + std::to_string(dynamic) + " dynamic; " +
      std::to_string(authorized) + (authorized == 1 ? " process pattern" : " process patterns") +
      " may register aliases";
  return AdminServer::TextAnswer(text);
}

std::string NomentAdministration::List(bool json) const {
  const auto entries = list_->Entries();
  if (json) {
    JsonWriter aliases = JsonWriter::Array();
    for (const AliasListItem& item : entries) {
      // The pid keeps its sign through int64_t and uid and gid widen unchanged, so in JSON
      // wildcards appear as raw numbers, not "any".
      aliases.PushRaw(JsonWriter::Object()
                          .Add("pid", static_cast<int64_t>(item.pid))
                          .Add("uid", static_cast<uint64_t>(item.uid))
                          .Add("gid", static_cast<uint64_t>(item.gid))
                          .Add("domain", item.domain)
                          .AddBool("dynamic", item.dynamic)
                          .Add("source", item.source)
                          .Text());
    }
    return AdminServer::DataAnswer("aliases", aliases.Text());
  }
  std::string text;
  for (const AliasListItem& item : entries) {
    // Example: pid 10, wildcard uid, gid 30, domain "a", dynamic, no source gives "(10,any,30) a
    // dynamic"; a source appends ", " and its text.
    text += "(" + Pid(item.pid) + "," + Field(item.uid) + "," + Field(item.gid) + ") " + Shown(item.domain) +
            "  " + (item.dynamic ? "dynamic" : "static") + (item.source.empty() ? "" : ", " + item.source) +
            "\n";
  }
  const std::string fallback = list_->DefaultDomain();
  text += "default domain: " + (fallback.empty() ? std::string("(none)") : fallback) + "\n";
  // The count line ends the text, with no trailing newline.
  text += std::to_string(entries.size()) + (entries.size() == 1 ? " alias" : " aliases");
  return AdminServer::TextAnswer(text);
}

}  // namespace noment
