// The per-process limit of open descriptors. A daemon that serves many connections raises its soft limit
// to the hard one at start-up: the soft default (often 1024) is far below what its connection limits allow.
#ifndef BRIMOR_SOCKET_DESCRIPTOR_LIMIT_H
#define BRIMOR_SOCKET_DESCRIPTOR_LIMIT_H

#include <cstddef>

namespace brimor_socket {

// Raises the soft limit to the hard one and logs the outcome once: info when the limit in force covers
// `needed` descriptors, a warning otherwise. Returns the soft limit in force afterwards.
std::size_t RaiseDescriptorLimit(std::size_t needed);

}  // namespace brimor_socket

#endif
