// Text of a failed system call for log messages: the error number, " - " and the system's description.
#ifndef BRIMOR_SOCKET_SYSTEM_ERROR_TEXT_H
#define BRIMOR_SOCKET_SYSTEM_ERROR_TEXT_H

#include <string>

namespace brimor_socket {

// "<error> - <description>", for example "19 - No such device". Thread-safe.
std::string SystemErrorText(int error);

// The system's description of `error` alone. Thread-safe.
std::string SystemErrorDescription(int error);

}  // namespace brimor_socket

#endif
