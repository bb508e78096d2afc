// A signed container split once: the decoded header and signature that its checks need, beside the text
// that is stored and digested. The payload stays encoded in the text until MoseParser::DecodePayload, which
// callers use only once MoseParser::Verify has held.
#ifndef MOSE_PARSER_MOSE_CONTAINER_H
#define MOSE_PARSER_MOSE_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mose_parser {

struct MoseContainer {
  std::string text;              // exactly as read or received
  std::string header;            // decoded header JSON
  std::size_t payloadBegin = 0;  // the encoded payload within `text`
  std::size_t payloadLength = 0;
  std::vector<uint8_t> signature;  // decoded signature part
  std::size_t signedLength = 0;    // characters of `text` before the second "."
};

}  // namespace mose_parser

#endif
