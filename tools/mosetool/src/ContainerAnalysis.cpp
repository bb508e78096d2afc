/*
 * Explains in words why a container fails, in the order the checks build on each other. First come
 * the shape and base64 of the parts, then the decoded header's rules, then the signature's
 * encoding, length and match under a key. ExplainRejection reruns the first two checks before it
 * looks at the signature. DescribeEncoding reports the alphabet and padding seen across the whole
 * text.
 */
#include "ContainerAnalysis.h"

#include <algorithm>
#include <map>

#include "Base64Codec.h"
#include "CryptoUtils.h"
#include "JsonParser.h"
#include "MoseParser.h"

namespace mosetool {

namespace {

using base64_utils::BASE64_SINGLE_SEXTET;

// Clean means that decoding from offset 0 consumed the whole part and did not end on the single
// leftover sextet the codec reports.
bool DecodesCleanly(const std::string& part) {
  std::string decoded;
  const size_t stop = base64_utils::base64_decode(part, decoded, 0);
  return stop != BASE64_SINGLE_SEXTET && stop == part.size();
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string DescribeMalformation(const std::string& container) {
  if (container.empty()) {
    return "the input is empty";
  }
  // Counting dots gives the number of parts: "a.b" has one dot and 2 parts, and "a.b.c.d" has 3
  // dots and 4 parts.
  const size_t parts = static_cast<size_t>(std::count(container.begin(), container.end(), '.')) + 1;
  if (parts != 3) {
    return "it has " + std::to_string(parts) + (parts == 1 ? " part" : " parts") +
           " separated by dots; a container has exactly three (header, payload, signature)";
  }
  const size_t firstDot = container.find('.');
  const size_t secondDot = container.find('.', firstDot + 1);
  const std::string header = container.substr(0, firstDot);
  // A header of only blanks or line ends counts as empty.
  if (header.find_first_not_of(" \t\r\n") == std::string::npos) {
    return "the header part is empty";
  }
  if (!DecodesCleanly(header)) {
    return "the header part is not clean base64";
  }
  if (!DecodesCleanly(container.substr(firstDot + 1, secondDot - firstDot - 1))) {
    return "the payload part is not clean base64";
  }
  return "";
}

std::string DescribeHeaderProblem(const std::string& headerJson) {
  json_parser::JsonParser parser(headerJson);
  const size_t first = headerJson.find_first_not_of(" \t\r\n");
  // Besides a parser status of 1, the first non-blank character must be '{', so JSON that is not
  // an object, such as [1], is refused.
  if (parser.GetParserStatus() != 1 || first == std::string::npos || headerJson[first] != '{') {
    return "the header is not a JSON object";
  }
  const std::vector<json_parser::KeyValuePair> pairs = mose_parser::MoseParser::PopulateHeader(headerJson);
  if (mose_parser::MoseParser::GetValueForKey(pairs, "alg").empty()) {
    return "the header has no \"alg\" member with a value";
  }
  if (mose_parser::MoseParser::GetValueForKey(pairs, "cty") == "none") {
    return "the header's \"cty\" is \"none\", which says there is no payload";
  }
  std::map<std::string, int> seen;
  for (const json_parser::KeyValuePair& pair : pairs) {
    if (pair.key.empty()) {
      return "the header has a member with an empty name";
    }
    // The message comes at a name's second occurrence, so a name used three times is reported
    // once.
    if (++seen[pair.key] == 2) {
      return "the header names " + Quoted(pair.key) +
             " more than once (member names must be unique at every depth)";
    }
  }
  return "";
}

std::string ExplainRejection(const std::string& container, const std::vector<uint8_t>& publicKey) {
  const std::string malformation = DescribeMalformation(container);
  if (!malformation.empty()) {
    return malformation;
  }
  const std::string headerProblem = DescribeHeaderProblem(mose_parser::MoseParser::GetHeader(container));
  if (!headerProblem.empty()) {
    return headerProblem;
  }
  // Everything after the last dot is the signature part; the three-part check above guarantees
  // that the dot exists.
  const size_t signatureStart = container.rfind('.') + 1;
  std::string signature;
  const size_t stop = base64_utils::base64_decode(container, signature, signatureStart);
  if (stop == BASE64_SINGLE_SEXTET) {
    return "the signature part ends with a single base64 character left over";
  }
  if (stop != container.size()) {
    const bool onlyWhiteSpaceFollows = container.find_first_not_of(" \t\r\n", stop) == std::string::npos;
    // The specific hint is given only when nothing but blanks follows the decoded signature and
    // the last character consumed is "="; any other leftover gets the general message.
    if (onlyWhiteSpaceFollows && stop > signatureStart && container[stop - 1] == '=') {
      return "a line end or blank follows the \"=\"-padded signature, which is not accepted; store the "
             "container without it (mosetool sign --no-newline)";
    }
    return "the signature part is not clean base64, or something follows it";
  }
  if (signature.size() != 64) {
    return "the signature has " + std::to_string(signature.size()) +
           " bytes; it must be 64 (r then s of ECDSA P-256), a DER-encoded signature is not accepted";
  }
  // The signed text is the header and payload parts as encoded, with the dot between them, exactly
  // as stored.
  const std::string signedText = container.substr(0, signatureStart - 1);
  if (!crypto_utils::VerifySignature(publicKey, std::vector<uint8_t>(signature.begin(), signature.end()),
                                     signedText, signedText.size())) {
    return "the signature does not match the header and payload under this public key (the content was "
           "changed after signing, or it was signed with another key)";
  }
  // This is reached when every check here passes, so no more specific reason is known.
  return "the container was rejected";
}

std::string DescribeEncoding(const std::string& container) {
  // The whole container is scanned, dots included; for example, "ab+c.de.f=" yields standard
  // base64 with "=" padding.
  const bool standard = container.find_first_of("+/") != std::string::npos;
  const bool urlSafe = container.find_first_of("-_") != std::string::npos;
  const bool padded = container.find('=') != std::string::npos;
  std::string alphabet = "base64 that reads the same in either alphabet,";
  if (standard && urlSafe) {
    alphabet = "base64 mixing the standard and URL-safe alphabets";
  } else if (standard) {
    alphabet = "standard base64";
  } else if (urlSafe) {
    alphabet = "URL-safe base64";
  }
  return alphabet + (padded ? " with \"=\" padding" : " without padding");
}

}  // namespace mosetool
