/*
 * Implements "mosetool check": each named container is read and tested for its three-part shape,
 * then its decoded header and payload are checked. Every fault becomes one positioned line through
 * a FindingPrinter that all these steps share. The header checks cover strict JSON syntax, the
 * header rules, the built-in key named by "kid", the signature under that key, and the "ts"
 * member. RunCheck folds the per-file counts into one exit status.
 */
#include <iostream>

#include "Arguments.h"
#include "Commands.h"
#include "ContainerAnalysis.h"
#include "InputFiles.h"
#include "ManifestCheck.h"
#include "ManifestKeys.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "StrictJsonValidator.h"
#include "TimeStamp.h"

namespace mosetool {

namespace {

// Prints "<file>:<line>:<column>: <part>: <message>" lines. Positions are those of the part named: the
// container file itself, or the decoded header or payload, whose text is base64 in the file.
class FindingPrinter {
 public:
  explicit FindingPrinter(std::string file) : file_(std::move(file)) {}

  // Converts a byte offset in `text` into the printed line and column, so `text` must be the
  // string the offset was measured in.
  void At(const std::string& text, std::size_t offset, const std::string& part, const std::string& message) {
    const json_parser::TextPosition at = json_parser::PositionOf(text, offset);
    std::cout << file_ << ":" << at.line << ":" << at.column << ": " << part << ": " << message << "\n";
    ++count_;
  }

  std::size_t Count() const { return count_; }

 private:
  std::string file_;
  std::size_t count_ = 0;
};

void CheckHeader(const std::string& container, const std::string& header, FindingPrinter& out) {
  if (const auto error = json_parser::FindJsonSyntaxError(header)) {
    out.At(header, error->offset, "header", "not strict JSON: " + error->message);
  }
  const std::string problem = DescribeHeaderProblem(header);
  if (!problem.empty()) {
    out.At(header, 0, "header", problem + "; the daemon rejects the container");
  }
  std::vector<uint8_t> key;
  std::string kid;
  const std::string why = FindBuiltInKey(header, key, kid);
  const std::size_t kidAt = header.find("\"kid\"");
  if (!why.empty()) {
    out.At(header, kidAt == std::string::npos ? 0 : kidAt, "header", why);
  } else if (problem.empty() && !mose_parser::MoseParser::ValidateHeaderAndSignature(key, container)) {
    // Points at the first character after the last dot, where the signature part starts.
    out.At(container, container.rfind('.') + 1, "signature",
           ExplainRejection(container, key) + " (built-in key \"" + kid + "\")");
  }
  // The daemon keeps the newer of two copies by "ts"; without one it ignores the manifest.
  const std::string ts = plenar::ReadManifestTimeStamp(header);
  const std::size_t tsAt = header.find("\"ts\"");
  if (ts.empty()) {
    out.At(header, 0, "header", "no \"ts\"; the daemon ignores a manifest without its signing time");
  } else if (plenar::TimeStampCompare(ts, "") != plenar::kFirstIsNewer) {
    out.At(header, tsAt == std::string::npos ? 0 : tsAt, "header",
           "\"ts\" \"" + ts + "\" is not a time like 2024-05-01T12:00:00");
  }
}

// Number of findings in the container at `path`; -1 when it cannot be read.
long CheckFile(const std::string& path) {
  std::string container;
  std::string error;
  if (!ReadInput(path, container, error)) {
    std::cerr << "mosetool: " << error << "\n";
    return -1;
  }
  FindingPrinter out(InputName(path));
  const std::string malformation = DescribeMalformation(container);
  if (!malformation.empty()) {
    out.At(container, 0, "container", "not a signed container: " + malformation);
    // Without three clean parts the header and payload cannot be decoded, so this file reports
    // this single finding and stops.
    return 1;
  }
  CheckHeader(container, mose_parser::MoseParser::GetHeader(container), out);
  const std::string payload = mose_parser::MoseParser::GetPayload(container);
  for (const plenar::ManifestFinding& finding : plenar::CheckManifestPayload(payload)) {
    out.At(payload, finding.offset, "payload", finding.message);
  }
  if (out.Count() == 0) {
    std::cout << InputName(path) << ": clean\n";
  }
  return static_cast<long>(out.Count());
}

}  // namespace

int RunCheck(int argc, const char* const* argv) {
  // A limit of argc leaves the number of files effectively unlimited, since at most argc minus two
  // words follow the command.
  const CommandSyntax syntax{{}, {}, static_cast<size_t>(argc)};
  Arguments args;
  std::string error;
  if (!ParseArguments(argc, argv, 2, syntax, args, error)) {
    return UsageError("check: " + error);
  }
  if (args.help) {
    PrintUsage();
    return EXIT_VALID;
  }
  if (args.positional.empty()) {
    return UsageError("check needs one or more manifest container files");
  }
  int status = EXIT_VALID;
  for (const std::string& path : args.positional) {
    const long findings = CheckFile(path);
    // An unreadable file sets EXIT_USAGE for good, while findings only raise EXIT_VALID to
    // EXIT_INVALID. For example, a file with 3 findings and an unreadable file give 2 in either
    // order.
    if (findings < 0) {
      status = EXIT_USAGE;
    } else if (findings > 0 && status == EXIT_VALID) {
      status = EXIT_INVALID;
    }
  }
  return status;
}

}  // namespace mosetool
