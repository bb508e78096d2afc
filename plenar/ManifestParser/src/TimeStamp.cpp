/*
 * Compares two timestamps written as date"T"time by turning each into seconds with strptime and
 * mktime. It reports which is newer, that they are equal, or that one would not parse.
 */
#include "TimeStamp.h"

#include <ctime>

#include "DOZLogging.h"

namespace plenar {

using doz_logging::DOZLogging;

namespace {

constexpr char kFormat[] = "%Y-%m-%dT%H:%M:%S";

// Seconds of `text` as local time with daylight saving off; false when the text does not parse.
bool ToTime(const std::string& text, std::time_t& seconds) {
  std::tm calendar{};
  // strptime stops after the seconds, so a trailing "Z" or ".900" is ignored.
  if (strptime(text.c_str(), kFormat, &calendar) == nullptr) {
    return false;
  }
  // Daylight saving is forced off for every input, so July and January times compare by their
  // written clock.
  calendar.tm_isdst = 0;
  seconds = std::mktime(&calendar);
  return true;
}

void LogParseError(const char* which, const std::string& text) {
  DOZLogging::LogError(std::string("Parsing ") + which + " \"" + text + "\" failed.");
}

}  // namespace

// An empty first wins before anything is parsed: it yields kSecondIsNewer even when second is
// empty or unparsable. An empty second is accepted only once first has parsed.
int TimeStampCompare(const std::string& first, const std::string& second) {
  if (first.empty()) {
    DOZLogging::LogWarning("Timestamp1 is empty");
    return kSecondIsNewer;
  }
  std::time_t firstTime = 0;
  if (!ToTime(first, firstTime)) {
    LogParseError("timestamp1", first);
    return kTimeStampInvalid;
  }
  if (second.empty()) {
    return kFirstIsNewer;
  }
  std::time_t secondTime = 0;
  if (!ToTime(second, secondTime)) {
    LogParseError("timestamp2", second);
    return kTimeStampInvalid;
  }
  if (firstTime == secondTime) {
    return kTimeStampsEqual;
  }
  return secondTime < firstTime ? kFirstIsNewer : kSecondIsNewer;
}

}  // namespace plenar
