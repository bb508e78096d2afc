// One alias entry of the alias daemon: a domain bound to a (PID, UID, GID) pattern, -1 in a field
// meaning any value.
#ifndef NOMENT_ALIAS_LIST_ITEM_H
#define NOMENT_ALIAS_LIST_ITEM_H

#include <string>

namespace noment {

struct AliasListItem {
  int pid = -1;
  unsigned int uid = 0xFFFFFFFFu;
  unsigned int gid = 0xFFFFFFFFu;
  std::string domain;
  bool dynamic = false;  // true when the entry came from a dynamic registration
  std::string source;    // where it came from, in words, for the administration socket
};

}  // namespace noment

#endif
