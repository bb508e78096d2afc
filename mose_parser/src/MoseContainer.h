// A signed container decoded once: the parts that its checks and its readers need, beside the text that is
// stored and digested. The payload is untrusted data until MoseParser::Verify has held.
#ifndef MOSE_PARSER_MOSE_CONTAINER_H
#define MOSE_PARSER_MOSE_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mose_parser {

struct MoseContainer {
  std::string text;                // exactly as read or received
  std::string header;              // decoded header JSON
  std::string payload;             // decoded payload
  std::vector<uint8_t> signature;  // decoded signature part
  std::size_t signedLength = 0;    // characters of `text` before the second "."
};

}  // namespace mose_parser

#endif
