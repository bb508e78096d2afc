// Which of the live copies of an application's manifest governs the capability cache: the newest one, from
// whichever collection it came. An older copy never replaces or holds back a newer one, so a peer that
// replays an old but genuinely signed manifest cannot take a right back or keep an update out. Equal time
// stamps are settled by the native copy first, then the local collection's, then the smaller digest and
// the smaller collection name, so that the choice never depends on the order rows are read in. A time
// stamp that cannot be read ranks below every readable one.
#ifndef PLENAR_MANIFEST_CACHE_COPY_PRECEDENCE_H
#define PLENAR_MANIFEST_CACHE_COPY_PRECEDENCE_H

#include <vector>

#include "ManifestCollectionStore.h"

namespace plenar {

// True when `first` governs rather than `second`.
bool Precedes(const ManifestCopy& first, const ManifestCopy& second);

// The governing copy among `copies`; null when there is none.
const ManifestCopy* GoverningCopy(const std::vector<ManifestCopy>& copies);

}  // namespace plenar

#endif
