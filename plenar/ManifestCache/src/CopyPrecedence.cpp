/*
 * Ranks two manifest copies by their parsed time stamps and then by fixed tie-breakers.
 * GoverningCopy applies that ordering in one pass over the vector, and keeps the earlier copy
 * whenever neither copy precedes the other.
 */
#include "CopyPrecedence.h"

#include <array>
#include <cstdio>
#include <tuple>

#include "ManifestCacheIf.h"

namespace plenar {

namespace {

// The fields of a "%Y-%m-%dT%H:%M:%S" time stamp, most significant first; all -1 when it cannot be read.
std::array<int, 6> TimeFields(const std::string& text) {
  std::array<int, 6> fields{};
  char separator = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &fields[0], &fields[1], &fields[2], &separator,
                  &fields[3], &fields[4], &fields[5]) != 7 ||
      separator != 'T') {
    // Every unreadable stamp becomes the same array, so two unreadable stamps tie and are settled
    // by the later rules.
    fields.fill(-1);
  }
  return fields;
}

}  // namespace

bool Precedes(const ManifestCopy& first, const ManifestCopy& second) {
  const std::array<int, 6> firstTime = TimeFields(first.timeStamp);
  const std::array<int, 6> secondTime = TimeFields(second.timeStamp);
  // The arrays compare field by field: {Y,M,D,10,0,0} against {Y,M,D,9,59,59} first differs at the
  // hour, 10 > 9, so `first` governs.
  if (firstTime != secondTime) return firstTime > secondTime;
  if (first.native != second.native) return first.native;
  const bool firstLocal = first.collection == ManifestCacheIf::LOCAL_COLLECTION;
  const bool secondLocal = second.collection == ManifestCacheIf::LOCAL_COLLECTION;
  if (firstLocal != secondLocal) return firstLocal;
  return std::tie(first.digest, first.collection) < std::tie(second.digest, second.collection);
}

const ManifestCopy* GoverningCopy(const std::vector<ManifestCopy>& copies) {
  const ManifestCopy* best = nullptr;
  for (const ManifestCopy& copy : copies) {
    // An empty vector leaves null.
    if (best == nullptr || Precedes(copy, *best)) best = &copy;
  }
  return best;
}

}  // namespace plenar
