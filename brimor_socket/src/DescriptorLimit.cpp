/*
 * Raises the process's soft limit on open descriptors to its hard limit and returns the limit then
 * in force, or 0 when the limit cannot be read. If raising fails, the old soft value is kept and
 * reported. `needed` only decides whether the result is logged as a warning or as information.
 */
#include "DescriptorLimit.h"

#include <cerrno>
#include <string>
#include <sys/resource.h>

#include "DOZLogging.h"
#include "SystemErrorText.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

std::size_t RaiseDescriptorLimit(std::size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    DOZLogging::LogWarning(doz_logging::DOZLogEntry("")
                           << "Cannot read the descriptor limit: " << SystemErrorDescription(errno));
    return 0;
  }
  const rlim_t before = limit.rlim_cur;
  // setrlimit is called only when the soft limit differs from the hard one, so a process already
  // at its hard limit makes no system call.
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      DOZLogging::LogWarning(doz_logging::DOZLogEntry("")
                             << "Cannot raise the descriptor limit from " << std::to_string(before) << ": "
                             << SystemErrorDescription(errno));
      // Restored so that the value reported and returned is the one the failed setrlimit left in
      // force.
      limit.rlim_cur = before;
    }
  }
  // An unlimited soft limit becomes the largest size_t, so it is never below any `needed`.
  const std::size_t inForce = limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1)
                                                              : static_cast<std::size_t>(limit.rlim_cur);
  if (inForce < needed) {
    DOZLogging::LogWarning(
        doz_logging::DOZLogEntry("")
        << "Descriptor limit " << std::to_string(inForce) << " is below the " << std::to_string(needed)
        << " the connection limits may need; clients may be refused for want of descriptors");
  } else {
    DOZLogging::LogInfo(doz_logging::DOZLogEntry("") << "Descriptor limit " << std::to_string(inForce)
                                                     << " (was " << std::to_string(before) << ")");
  }
  return inForce;
}

}  // namespace brimor_socket
