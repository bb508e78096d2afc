/*
 * Renders query answers for the terminal and as JSON. The table functions build a heading row and
 * one row per capability and hand them to FormatTable for alignment; the JSON functions build one
 * object text per capability and wrap them with JsonDocument under a status and a list name.
 * SplitActions and SecurityLevelWord turn the stored action list and the numeric level into words
 * for both forms. TimeStamp gives the current UTC time with milliseconds.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "JsonText.h"

namespace plenarctl {

using capability_query_if::ClientCapability;
using capability_query_if::ServerCapability;

std::string SecurityLevelWord(int level) {
  switch (level) {
    case capability_query_if::kSecurityLevelNone:
      return "none";
    case capability_query_if::kSecurityLevelAuthentic:
      return "authentic";
    case capability_query_if::kSecurityLevelConfidential:
      return "confidential";
    case capability_query_if::kSecurityLevelAny:
      return "any";
    default:
      // Any level outside the four named ones, the unknown level included, is shown by number, as
      // "level 7".
      return "level " + std::to_string(level);
  }
}

std::vector<std::string> SplitActions(const std::string& stored) {
  std::vector<std::string> actions;
  std::size_t start = 0;
  // The "<=" bound and the `end > start` test together drop every empty piece: ",read,write,"
  // gives "read" and "write", and an empty string gives no action.
  while (start <= stored.size()) {
    std::size_t end = stored.find(',', start);
    if (end == std::string::npos) end = stored.size();
    if (end > start) {
      actions.push_back(stored.substr(start, end - start));
    }
    start = end + 1;
  }
  return actions;
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // The width list grows to the longest row, so a row with fewer cells leaves the later columns
    // as they are.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Padding follows every cell but the last, so lines carry no trailing blanks; a column 11
      // wide after the cell "x" gets 11 - 1 + 2 = 12 blanks.
      if (i + 1 < row.size()) {
        line += std::string(widths[i] - row[i].size() + 2, ' ');
      }
    }
    text += line + "\n";
  }
  return text;
}

std::string JsonString(const std::string& text) { return admin_socket::JsonQuote(text); }

namespace {

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? "" : separator) + parts[i];
  }
  return text;
}

std::string JsonDocument(const std::string& status, const std::string& listName,
                         const std::vector<std::string>& objects) {
  // The status comes first, then the list under `listName`, each object on its own line indented
  // by four blanks.
  std::string text = "{\n  \"status\": " + JsonString(status) + ",\n  " + JsonString(listName) + ": [";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    text += (i == 0 ? "\n    " : ",\n    ") + objects[i];
  }
  // An empty list closes as "[]" on the same line instead of an empty indented block.
  return text + (objects.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace

std::string ClientCapabilitiesTable(const std::vector<ClientCapability>& rows) {
  std::vector<std::vector<std::string>> table = {
      {"APPLICATION", "PROTOCOL", "SERVICE", "RESOURCE", "ACTIONS"}};
  // Actions are split and joined again so the table shows ",read,write," as "read,write".
  for (const ClientCapability& row : rows) {
    // An empty resource grants the actions on every resource of the service.
    table.push_back({row.domain, row.protocol, row.service, row.resource.empty() ? "(any)" : row.resource,
                     Join(SplitActions(row.action), ",")});
  }
  return FormatTable(table);
}

std::string ServerCapabilitiesTable(const std::vector<ServerCapability>& rows) {
  std::vector<std::vector<std::string>> table = {{"APPLICATION", "PROTOCOL", "SERVICE", "PORT", "SECURITY"}};
  for (const ServerCapability& row : rows) {
    table.push_back({row.domain, row.protocol, row.service, std::to_string(row.port),
                     SecurityLevelWord(row.securityLevel)});
  }
  return FormatTable(table);
}

std::string ClientCapabilitiesJson(const std::string& status, const std::vector<ClientCapability>& rows) {
  std::vector<std::string> objects;
  for (const ClientCapability& row : rows) {
    std::vector<std::string> actions;
    for (const std::string& action : SplitActions(row.action)) {
      actions.push_back(JsonString(action));
    }
    objects.push_back(
        "{\"application\": " + JsonString(row.domain) + ", \"protocol\": " + JsonString(row.protocol) +
        ", \"service\": " + JsonString(row.service) + ", \"resource\": " + JsonString(row.resource) +
        ", \"actions\": [" + Join(actions, ", ") + "]}");
  }
  return JsonDocument(status, "clientCapabilities", objects);
}

std::string ServerCapabilitiesJson(const std::string& status, const std::vector<ServerCapability>& rows) {
  std::vector<std::string> objects;
  for (const ServerCapability& row : rows) {
    objects.push_back(
        "{\"application\": " + JsonString(row.domain) + ", \"protocol\": " + JsonString(row.protocol) +
        ", \"service\": " + JsonString(row.service) + ", \"port\": " + std::to_string(row.port) +
        ", \"securityLevel\": " + std::to_string(static_cast<int>(row.securityLevel)) +
        ", \"security\": " + JsonString(SecurityLevelWord(row.securityLevel)) + "}");
  }
  return JsonDocument(status, "serverCapabilities", objects);
}

std::string TimeStamp() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc = {};
  // gmtime_r fills a caller-owned struct, so no shared static buffer is used for the conversion.
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
  // The milliseconds follow the 19 characters strftime wrote; 123456789 nanoseconds become
  // ".123Z".
  std::snprintf(text + length, sizeof(text) - length, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

}  // namespace plenarctl
