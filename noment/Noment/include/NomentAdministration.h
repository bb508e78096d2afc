// The answers of noment's administration socket: "status" (version, uptime, the static collection, the
// default domain and how many aliases of each kind there are) and "list" (every alias with its source),
// as text or, with "format":"json", as data. Reads only.
//
// Threads: Handle on the administration server's thread; the alias list locks itself.
#ifndef NOMENT_NOMENT_ADMINISTRATION_H
#define NOMENT_NOMENT_ADMINISTRATION_H

#include <chrono>
#include <memory>
#include <string>

#include "AdminServer.h"
#include "AliasList.h"

namespace noment {

class NomentAdministration {
 public:
  // `staticCollection`: the file the static aliases came from ("" for none). The uptime counts from here.
  NomentAdministration(std::shared_ptr<const AliasList> list, std::string staticCollection);

  std::string Handle(const admin_socket::AdminServer::Request& request) const;

 private:
  std::string Status(bool json) const;
  std::string List(bool json) const;

  const std::shared_ptr<const AliasList> list_;
  const std::string staticCollection_;
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace noment

#endif
