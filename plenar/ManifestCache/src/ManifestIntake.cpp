#include "ManifestIntake.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "DOZLogging.h"
#include "ManifestDigest.h"
#include "ManifestParser.h"
#include "MoseParser.h"
#include "PublicKey.h"

namespace plenar {
namespace {

using doz_logging::DOZLogging;
using mose_parser::MoseParser;

constexpr unsigned kMaxThreads = 4;
// Below this many checks per thread, starting a thread costs more than it saves.
constexpr std::size_t kChecksPerThread = 16;

bool Check(const ManifestIntake& intake, const VerificationKeys& keys) {
  const std::string kid = ReadManifestKid(intake.container->header);
  const auto key = keys.find(kid);
  if (key == keys.end()) {
    DOZLogging::LogError("ManifestCache: No verification key for the key identifier '" + kid + "'");
    return false;
  }
  return MoseParser::Verify(*key->second, *intake.container);
}

}  // namespace

VerificationKeys ParseVerificationKeys(const std::map<std::string, std::vector<uint8_t>>& der) {
  VerificationKeys keys;
  for (const auto& entry : der) {
    std::shared_ptr<const crypto_utils::PublicKey> key = crypto_utils::PublicKey::FromDer(entry.second);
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
  intake.container = MoseParser::Decode(text);
  if (intake.container) {
    text.clear();
  } else {
    intake.text = std::move(text);
  }
  return intake;
}

unsigned MaxVerificationThreads() {
  return std::max(1u, std::min(kMaxThreads, std::thread::hardware_concurrency()));
}

void VerifyIntake(std::vector<ManifestIntake>& intakes, const VerificationKeys& keys) {
  std::vector<ManifestIntake*> pending;
  for (ManifestIntake& intake : intakes) {
    if (intake.container && intake.knownFqn.empty()) pending.push_back(&intake);
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < pending.size(); i = next++)
      pending[i]->verified = Check(*pending[i], keys);
  };
  const std::size_t wanted =
      std::min<std::size_t>(MaxVerificationThreads(), pending.size() / kChecksPerThread);
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

ManifestInfo ParseIntake(ManifestIntake& intake) {
  mose_parser::MoseContainer& container = *intake.container;
  auto parser = std::make_shared<ManifestParser>(container.payload);
  ManifestInfo info;
  info.fqn = ReadManifestFqn(*parser);
  info.content = std::move(container.text);
  info.parser = std::move(parser);
  info.digest = intake.digest;
  info.timeStamp = ReadManifestTimeStamp(container.header);
  info.verified = intake.verified;
  return info;
}

}  // namespace plenar
