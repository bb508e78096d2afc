/*
 * Turns raw manifest texts into parsed manifest information in three steps. ReadIntakes digests
 * and decodes each text, spreading the texts over up to MaxVerificationThreads threads.
 * VerifyIntake hands all intakes and the keys to SignatureChecks and waits on each index in turn.
 * ParseIntake then decodes one intake's payload, reads its FQN and time stamp, and moves the
 * container text into the result. Keys come from DER blobs through ParseVerificationKeys, which
 * skips any key that does not load. The digest is taken before decoding, so even a text that fails
 * to decode still has one.
 */
#include "ManifestIntake.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "DOZLogging.h"
#include "ManifestCheck.h"
#include "ManifestDigest.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "PublicKey.h"
#include "SignatureChecks.h"
#include "StrictJsonValidator.h"

namespace plenar {
namespace {

using doz_logging::DOZLogging;
using mose_parser::MoseParser;

// Caps the total number of threads, the caller's included, whatever the hardware offers.
constexpr unsigned kMaxThreads = 4;
// Below this many texts per thread, starting a thread costs more than it saves.
constexpr std::size_t kReadsPerThread = 256;

// Calls `work` for 0 .. count - 1, spread over this thread and a few others.
void RunInParallel(std::size_t count, std::size_t perThread, const std::function<void(std::size_t)>& work) {
  // Each index is claimed from the atomic counter by exactly one thread. A thread stops once the
  // counter passes count.
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  // For example, count 1000 with perThread 256 gives 3, so the caller runs with two helpers. Any
  // count below 512 gives at most 1, so no helper starts. A count of 0 returns at once.
  const std::size_t wanted = std::min<std::size_t>(MaxVerificationThreads(), count / perThread);
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
}

// Other computers may rely on what is accepted today, so a payload that is not strict JSON or has members
// the daemon ignores still counts; one warning tells its maker what to fix.
void WarnAboutShape(const std::string& fqn, const std::string& payload, const std::string& source) {
  // At most three findings are spelled out, each as line:column. The rest are only counted.
  constexpr std::size_t kMaxListed = 3;
  const std::vector<ManifestFinding> findings = CheckManifestShape(payload);
  if (findings.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < findings.size() && i < kMaxListed; ++i) {
    const json_parser::TextPosition at = json_parser::PositionOf(payload, findings[i].offset);
    list += (i == 0 ? "" : "; ") + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
            findings[i].message;
  }
  if (findings.size() > kMaxListed) list += "; and " + std::to_string(findings.size() - kMaxListed) + " more";
  DOZLogging::LogWarning("ManifestCache: Manifest payload" + (fqn.empty() ? "" : " of " + fqn) +
                         " read leniently (" + list + "); mosetool check lists every fault" + source);
}

}  // namespace

VerificationKeys ParseVerificationKeys(const std::map<std::string, std::vector<uint8_t>>& der) {
  VerificationKeys keys;
  for (const auto& entry : der) {
    std::shared_ptr<const crypto_utils::PublicKey> key = crypto_utils::PublicKey::FromDer(entry.second);
    // A key that fails to load is logged and skipped, so the returned map may hold fewer entries
    // than der.
    if (key == nullptr) {
      DOZLogging::LogError("ManifestCache: Verification key '" + entry.first + "' cannot be used");
      continue;
    }
    keys.emplace(entry.first, std::move(key));
  }
  return keys;
}

ManifestIntake ReadIntake(std::string text, std::string source) {
  ManifestIntake intake;
  intake.source = std::move(source);
  intake.digest = CalculateManifestDigest(text, DIGEST_LENGTH);
  // A text that does not decode is only counted by its digest from here on.
  intake.container = MoseParser::Decode(std::move(text));
  return intake;
}

unsigned MaxVerificationThreads() {
  // hardware_concurrency may return 0 when the count is unknown, and the max keeps at least one
  // thread.
  return std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
}

std::vector<ManifestIntake> ReadIntakes(std::vector<std::string> texts, std::vector<std::string> sources) {
  // The vector is sized up front so each worker writes only its own slot. sources must be at least
  // as long as texts.
  std::vector<ManifestIntake> intakes(texts.size());
  RunInParallel(texts.size(), kReadsPerThread,
                [&](std::size_t i) { intakes[i] = ReadIntake(std::move(texts[i]), std::move(sources[i])); });
  return intakes;
}

void VerifyIntake(std::vector<ManifestIntake>& intakes, const VerificationKeys& keys) {
  SignatureChecks checks(intakes, keys);
  for (std::size_t i = 0; i < intakes.size(); ++i) checks.WaitFor(i);
}

ManifestInfo ParseIntake(ManifestIntake& intake) {
  // This assumes intake.container is non-null.
  mose_parser::MoseContainer& container = *intake.container;
  const std::optional<std::string> payload = MoseParser::DecodePayload(container);
  ManifestInfo info;
  // An undecodable payload gives a default ManifestInfo, with no FQN, digest or content.
  if (!payload) return info;
  auto parser = std::make_shared<ManifestParser>(*payload);
  info.fqn = ReadManifestFqn(*parser);
  // Shape warnings are issued only for verified intakes.
  if (intake.verified) WarnAboutShape(info.fqn, *payload, intake.source);
  // The text is moved out of the container, so the intake no longer holds it after this call.
  info.content = std::move(container.text);
  info.parser = std::move(parser);
  info.digest = intake.digest;
  info.timeStamp = ReadManifestTimeStamp(container.header);
  info.verified = intake.verified;
  return info;
}

}  // namespace plenar
