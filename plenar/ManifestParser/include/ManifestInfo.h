// One manifest of a collection under processing.
#ifndef PLENAR_MANIFEST_PARSER_MANIFEST_INFO_H
#define PLENAR_MANIFEST_PARSER_MANIFEST_INFO_H

#include <memory>
#include <string>
#include <utility>

#include "ManifestParser.h"

namespace plenar {

// Copies share the parser, whose capability iteration therefore runs once for all of them.
struct ManifestInfo {
  ManifestInfo() = default;
  ManifestInfo(std::string fqn, std::string content, std::shared_ptr<ManifestParser> parser)
      : fqn(std::move(fqn)), content(std::move(content)), parser(std::move(parser)) {}

  std::string fqn;                         // as the collection knows the manifest
  std::string content;                     // the signed container text exactly as read or received
  std::shared_ptr<ManifestParser> parser;  // over the container's payload
  std::string digest;                      // manifest digest of `content`
  std::string timeStamp;                   // "ts" of the container's header
  bool verified = false;                   // the signature holds under the key its "kid" names
};

}  // namespace plenar

#endif
