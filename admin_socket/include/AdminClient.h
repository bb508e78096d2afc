// The tools' end of an administration socket: one request line out, one answer line back.
#ifndef ADMIN_SOCKET_ADMIN_CLIENT_H
#define ADMIN_SOCKET_ADMIN_CLIENT_H

#include <map>
#include <optional>
#include <string>

namespace admin_socket {

// What came back: whether the daemon said "ok", and the answer's members.
struct AdminAnswer {
  bool ok = false;
  std::string line;  // the answer as received, without its line break
  std::string Member(const std::string& name) const;
  std::map<std::string, std::string> members;  // strings unquoted, other values raw
};

// Sends {"request":<request>, <arguments>...} to the socket at the system path `path` (BRIMOR_ROOT
// applied here) and reads the answer, waiting at most `timeoutMs` for it. Empty with `error` when the
// daemon cannot be reached or the answer is not one JSON object.
std::optional<AdminAnswer> AskAdmin(const std::string& path, const std::string& request,
                                    const std::map<std::string, std::string>& arguments, int timeoutMs,
                                    std::string& error);

}  // namespace admin_socket

#endif
