// Plain-language explanations of what is wrong with a container, for mosetool's messages. The acceptance
// decision itself is always MoseParser's; these functions only say why.
#ifndef MOSETOOL_CONTAINER_ANALYSIS_H
#define MOSETOOL_CONTAINER_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

namespace mosetool {

// "" when `container` has three dot-separated parts with a non-empty header part and header and payload
// parts that are clean base64; otherwise why it is no container at all.
std::string DescribeMalformation(const std::string& container);

// "" when the decoded header is a JSON object that follows the rules ("alg" with a value, "cty" not "none",
// no member name twice at any depth, no empty name); otherwise the first rule it breaks.
std::string DescribeHeaderProblem(const std::string& headerJson);

// Why MoseParser rejects a well-formed container under `publicKey`: header rules, signature encoding,
// signature length, or a signature that does not match.
std::string ExplainRejection(const std::string& container, const std::vector<uint8_t>& publicKey);

// How the container's parts are encoded, e.g. "URL-safe base64 without padding".
std::string DescribeEncoding(const std::string& container);

}  // namespace mosetool

#endif
