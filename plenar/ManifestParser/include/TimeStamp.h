// Comparison of manifest signing time stamps ("%Y-%m-%dT%H:%M:%S"). Re-entrant.
#ifndef PLENAR_MANIFEST_PARSER_TIME_STAMP_H
#define PLENAR_MANIFEST_PARSER_TIME_STAMP_H

#include <string>

namespace plenar {

// Results of TimeStampCompare.
enum ETimeStampCompareResult : int {
  kTimeStampsEqual = 0,
  kFirstIsNewer = 1,
  kSecondIsNewer = 2,
  kTimeStampInvalid = 3,
};

// Compares two time stamps read as local time without daylight saving; characters after the seconds are
// ignored. An empty `first` logs the warning "Timestamp1 is empty" and counts as older (kSecondIsNewer); an
// empty `second` (after a readable `first`) counts as older (kFirstIsNewer). A text that does not parse logs
// the error: Parsing timestamp1 "<text>" failed. (timestamp2 for `second`) and gives kTimeStampInvalid.
int TimeStampCompare(const std::string& first, const std::string& second);

}  // namespace plenar

#endif
