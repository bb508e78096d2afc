// The manifest daemon's own components assembled inside plenarctl, for answering questions from a
// directory of signed manifests without a running daemon (plenarctl eval and test).
//
// The manifests are verified, parsed and merged by the daemon's manifest cache into its capability cache
// (in-memory databases, never saved), and questions reach them through the daemon's query handler and
// administration answers, each served on a socket in a private temporary directory. A question asked
// there therefore takes exactly the way it takes in the daemon, wire format and list limit included.
//
// The local collection has no computer domain here (no manifest is native), and a listing holds at most
// kMaxCapabilities rows, the value of the example configuration.
//
// Threads: the query handler's accept thread and workers and the administration server's thread run from
// Start to the destructor, which stops and joins them. One thread uses the object.
#ifndef PLENARCTL_OFFLINE_PLENAR_H
#define PLENARCTL_OFFLINE_PLENAR_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KeyFiles.h"

namespace admin_socket {
class AdminServer;
}
namespace thread_handler {
class ThreadHandler;
}

namespace plenar {
class CapabilityQueryHandler;
class PlenarAdministration;
class PlenarIf;
}  // namespace plenar

namespace plenarctl {

class OfflinePlenar {
 public:
  static constexpr unsigned kMaxCapabilities = 50;

  // A manifest file the daemon would leave out, and why.
  struct LeftOut {
    std::string file;
    std::string reason;
  };

  // `keys` verify the manifests; the built-in keys when empty.
  OfflinePlenar(std::string manifestDirectory, KeyMap keys);
  ~OfflinePlenar();
  OfflinePlenar(const OfflinePlenar&) = delete;
  OfflinePlenar& operator=(const OfflinePlenar&) = delete;

  // Reads every *.mose file of at most 1 MiB in the directory as the daemon reads its local collection,
  // and starts answering. False with `error` when the directory cannot be read or the sockets cannot be
  // made. Call once.
  bool Start(std::string& error);
  // The files left out by the last Start, by name.
  const std::vector<LeftOut>& LeftOutFiles() const { return leftOut_; }
  // System paths of the two sockets (valid while BRIMOR_ROOT is unset, as eval and test keep it).
  std::string QuerySocket() const { return runDirectory_ + "/query"; }
  std::string AdminSocket() const { return runDirectory_ + "/admin.sock"; }

 private:
  void FindLeftOut(const std::vector<std::string>& names, const std::vector<std::string>& texts);

  const std::string manifestDirectory_;
  const KeyMap keys_;
  std::string runDirectory_;  // empty until made
  std::vector<LeftOut> leftOut_;
  std::shared_ptr<thread_handler::ThreadHandler> threadHandler_;
  std::shared_ptr<plenar::PlenarIf> core_;
  std::unique_ptr<plenar::CapabilityQueryHandler> queryHandler_;
  std::unique_ptr<plenar::PlenarAdministration> administration_;
  std::unique_ptr<admin_socket::AdminServer> adminServer_;
};

}  // namespace plenarctl

#endif
