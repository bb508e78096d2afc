#include "SignatureChecks.h"

#include <algorithm>

#include "DOZLogging.h"
#include "ManifestParser.h"
#include "MoseParser.h"

namespace plenar {
namespace {

// Below this many checks per thread, starting a thread costs more than it saves.
constexpr std::size_t kChecksPerThread = 16;

bool Check(const ManifestIntake& intake, const VerificationKeys& keys) {
  const std::string kid = ReadManifestKid(intake.container->header);
  const auto key = keys.find(kid);
  if (kid.empty()) {
    // Said apart from an unknown key: a manifest signed without a key identifier is the common mistake.
    doz_logging::DOZLogging::LogError("ManifestCache: No key identifier (\"kid\") in the manifest's header");
    return false;
  }
  if (key == keys.end()) {
    doz_logging::DOZLogging::LogError("ManifestCache: No verification key for the key identifier '" + kid +
                                      "'");
    return false;
  }
  return mose_parser::MoseParser::Verify(*key->second, *intake.container);
}

}  // namespace

SignatureChecks::SignatureChecks(std::vector<ManifestIntake>& intakes, const VerificationKeys& keys)
    : intakes_(intakes), keys_(keys), done_(new std::atomic<bool>[intakes.size()]) {
  for (std::size_t i = 0; i < intakes.size(); ++i) {
    const bool needsCheck = intakes[i].container && intakes[i].knownFqn.empty();
    done_[i] = !needsCheck;
    if (needsCheck) pending_.push_back(i);
  }
  // The caller checks too while it waits, so one thread fewer is started.
  const std::size_t helpers =
      std::min<std::size_t>(MaxVerificationThreads(), pending_.size() / kChecksPerThread);
  for (std::size_t i = 1; i < helpers; ++i) {
    helpers_.emplace_back([this] {
      while (!stop_ && CheckNext()) {
      }
    });
  }
}

SignatureChecks::~SignatureChecks() {
  stop_ = true;
  for (std::thread& helper : helpers_) helper.join();
}

bool SignatureChecks::CheckNext() {
  const std::size_t position = next_++;
  if (position >= pending_.size()) return false;
  const std::size_t index = pending_[position];
  ManifestIntake& intake = intakes_[index];
  intake.verified = Check(intake, keys_);
  // Parsed here too, so that the caller, which writes the databases, only writes.
  if (intake.verified) intake.parsed = ParseIntake(intake);
  done_[index] = true;
  // Under the mutex, so that a caller between its test and its wait cannot miss the news.
  std::lock_guard<std::mutex> lock(mutex_);
  checked_.notify_all();
  return true;
}

void SignatureChecks::WaitFor(std::size_t index) {
  while (!done_[index]) {
    if (CheckNext()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    checked_.wait(lock, [&] { return done_[index].load(); });
  }
}

}  // namespace plenar
