// The JSON text of the administration sockets: strings quoted for output, and a strict reader of one
// object's top-level members, each given back as its raw text (strings unquoted). Requests are flat
// objects of strings; answers may nest, and a reader that only needs a few members skips the rest.
#ifndef ADMIN_SOCKET_JSON_TEXT_H
#define ADMIN_SOCKET_JSON_TEXT_H

#include <map>
#include <optional>
#include <string>

namespace admin_socket {

// `text` as a JSON string with its quotes; control characters, quotes and backslashes escaped, every
// other byte as it is.
std::string JsonQuote(const std::string& text);

// A top-level member's value: a string's unescaped text, or the raw text of any other value.
struct JsonMember {
  bool isString = false;
  std::string text;
};

// The members of `text`, which must be exactly one JSON object (RFC 8259, surrounding white space
// allowed); empty with `error` ("... at offset N") otherwise, and for a member name that appears twice or
// a string with half a surrogate pair.
std::optional<std::map<std::string, JsonMember>> ReadJsonObject(const std::string& text, std::string& error);

}  // namespace admin_socket

#endif
