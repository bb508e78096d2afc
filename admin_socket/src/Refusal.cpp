/*
 * Builds refusal messages that all begin with kPrefix, so IsPermissionDenied recognizes either
 * wording by that prefix alone. UseOf picks the wording from the socket's file name.
 */
#include "Refusal.h"

namespace admin_socket {

namespace {
const char* const kPrefix = "permission denied on ";
}

std::string PermissionDenied(const std::string& path, SocketUse use) {
  if (use == SocketUse::kAdministration) {
    return kPrefix + path +
           ": only root and the daemons' user may use it; run the command as root or with sudo -u brimor";
  }
  return kPrefix + path +
         ": only members of the group brimor-clients may connect; add the user with "
         "usermod -aG brimor-clients USER and log in again";
}

SocketUse UseOf(const std::string& path) {
  static const std::string kAdmin = "/admin.sock";
  // The leading slash is part of the match, so "xadmin.sock" and a bare "admin.sock" both count as
  // client sockets.
  return path.size() >= kAdmin.size() && path.compare(path.size() - kAdmin.size(), kAdmin.size(), kAdmin) == 0
             ? SocketUse::kAdministration
             : SocketUse::kClient;
}

// rfind from position 0 is a prefix test.
bool IsPermissionDenied(const std::string& message) { return message.rfind(kPrefix, 0) == 0; }

}  // namespace admin_socket
