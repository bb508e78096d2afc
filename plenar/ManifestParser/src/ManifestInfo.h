// One manifest of a collection under processing.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_INFO_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_INFO_H

#include <memory>
#include <string>

#include "ManifestParser.h"

namespace plenar {

// Copies share the parser, whose capability iteration therefore runs once for all of them.
struct ManifestInfo {
  std::string fqn;                         // as the collection knows the manifest
  std::string content;                     // the signed container text exactly as read or received
  std::shared_ptr<ManifestParser> parser;  // over the container's payload
};

}  // namespace plenar

#endif
