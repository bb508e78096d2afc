#include "MoseHeader.h"

#include <cstdio>
#include <cstring>
#include <time.h>

namespace mose_signer {

namespace {

constexpr char TIME_STAMP_FORMAT[] = "%Y-%m-%dT%H:%M:%S";

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void AddMember(std::string& json, const char* name, const std::string& value) {
  if (json.size() > 1) {
    json += ',';
  }
  json += JsonString(name) + ":" + JsonString(value);
}

}  // namespace

std::string BuildHeaderJson(const MoseHeaderFields& fields) {
  std::string json = "{";
  AddMember(json, "alg", fields.alg);
  if (!fields.cty.empty()) {
    AddMember(json, "cty", fields.cty);
  }
  if (!fields.kid.empty()) {
    AddMember(json, "kid", fields.kid);
  }
  if (!fields.ts.empty()) {
    AddMember(json, "ts", fields.ts);
  }
  return json + "}";
}

std::string CurrentTimeStamp() {
  const time_t now = time(nullptr);
  struct tm utc;
  std::memset(&utc, 0, sizeof(utc));
  gmtime_r(&now, &utc);
  char text[32];
  const size_t length = strftime(text, sizeof(text), TIME_STAMP_FORMAT, &utc);
  return std::string(text, length);
}

bool IsValidTimeStamp(const std::string& text) {
  struct tm parsed;
  std::memset(&parsed, 0, sizeof(parsed));
  const char* end = strptime(text.c_str(), TIME_STAMP_FORMAT, &parsed);
  if (end == nullptr || *end != '\0' || text.size() != 19) {
    return false;
  }
  // strptime accepts 31 February; a round trip through timegm shows whether the date exists.
  struct tm normalised = parsed;
  if (timegm(&normalised) == static_cast<time_t>(-1)) {
    return false;
  }
  return normalised.tm_mday == parsed.tm_mday && normalised.tm_mon == parsed.tm_mon;
}

}  // namespace mose_signer
