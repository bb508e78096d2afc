// MQTT's own topic rules, applied by the plugin because plenar compares resources as literal text: which
// granted filter covers a requested topic or filter, and the finite list of filters that could, so that the
// plugin can ask plenar about each of them.
//
// A topic name is a filter without wildcards. '+' stands for exactly one level (also an empty one), '#' for
// any number of levels, including none: "w/#" matches "w". A wildcard in the first level does not match a
// topic whose first level begins with '$'.
#ifndef MOSQUITTO_PLENAR_TOPIC_FILTER_H
#define MOSQUITTO_PLENAR_TOPIC_FILTER_H

#include <cstddef>
#include <string>
#include <vector>

namespace mosquitto_plenar {

// Wildcards of a granted filter count in its first kMaxWildcardLevels levels ('#' included): a miss asks
// plenar about at most 2^(kMaxWildcardLevels+1) - 2 further filters. A grant with a deeper wildcard is only
// compared as text.
constexpr std::size_t kMaxWildcardLevels = 6;

// Whether `text` holds '+' or '#'.
bool HasWildcard(const std::string& text);

// Whether `filter` is a filter MQTT accepts: not empty, '+' and '#' only as whole levels, '#' only last.
bool IsValidFilter(const std::string& filter);

// Whether every topic that `requested` matches is also matched by `granted`; false when either is not a
// valid filter. For a topic name: whether `granted` matches it.
bool Covers(const std::string& granted, const std::string& requested);

// Every filter other than `requested` whose wildcards stand in its first kMaxWildcardLevels levels and that
// covers `requested`, shortest '#' filters first. Empty for a filter that is not valid.
std::vector<std::string> CoveringFilters(const std::string& requested);

// Splits a shared subscription "$share/<group>/<filter>" (group not empty, without wildcards); false for
// any other text.
bool SplitSharedSubscription(const std::string& text, std::string& group, std::string& filter);

}  // namespace mosquitto_plenar

#endif
