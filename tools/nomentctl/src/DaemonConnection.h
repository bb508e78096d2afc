// Opens a connection to one of noment's sockets and, when that fails, says why in words.
#ifndef NOMENTCTL_DAEMON_CONNECTION_H
#define NOMENTCTL_DAEMON_CONNECTION_H

#include <memory>
#include <string>

#include "StreamCommunicatorIf.h"

namespace nomentctl {

// `systemPath` is the daemon's socket path; it is resolved below BRIMOR_ROOT. `timeoutMs` bounds each
// wait for the daemon's answer. On failure returns nullptr and a sentence in `error`.
std::shared_ptr<brimor_socket::StreamCommunicatorIf> ConnectToDaemon(const std::string& systemPath,
                                                                     int timeoutMs, std::string& error);

}  // namespace nomentctl

#endif
