// The way of a manifest of an incoming collection from its text to what the processing needs: decoded
// once, digested, its signature checked under the key its "kid" names, and its payload parsed only when
// that check held. The signature checks of a collection run on a few threads; everything else keeps the
// collection's order.
//
// Threads: ReadIntakes and VerifyIntake use up to MaxVerificationThreads() threads (the caller's among them)
// and join them before they return; the other functions are re-entrant.
#ifndef PLENAR_MANIFEST_CACHE_MANIFEST_INTAKE_H
#define PLENAR_MANIFEST_CACHE_MANIFEST_INTAKE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ManifestInfo.h"
#include "MoseContainer.h"

namespace crypto_utils {
class PublicKey;
}

namespace plenar {

// Verification keys by key identifier, each parsed once.
using VerificationKeys = std::map<std::string, std::shared_ptr<const crypto_utils::PublicKey>>;

// The keys of `der` that parse; one error line for each that does not.
VerificationKeys ParseVerificationKeys(const std::map<std::string, std::vector<uint8_t>>& der);

struct ManifestIntake {
  std::string source;  // where it came from, for the log: ", file: <name>" or the FQN a peer announced
  std::string digest;  // manifest digest of the text
  std::optional<mose_parser::MoseContainer> container;  // empty when the text does not decode
  std::string knownFqn;  // FQN of the identical manifest stored in the collection, checked when stored
  bool verified = false;
  std::optional<ManifestInfo> parsed;  // ParseIntake's result, once a check that held has made it
};

// Decodes and digests `text`.
ManifestIntake ReadIntake(std::string text, std::string source);
// ReadIntake of every text, on a few threads; `sources` holds one entry per text.
std::vector<ManifestIntake> ReadIntakes(std::vector<std::string> texts, std::vector<std::string> sources);

// Checks the signature of every intake that decoded and is not known, under the key its "kid" names (an
// unknown "kid" fails); sets `verified`. The cause of a rejection is logged; the caller names the manifest.
// SignatureChecks does the same while the caller takes the results one by one.
void VerifyIntake(std::vector<ManifestIntake>& intakes, const VerificationKeys& keys);

// Threads used for the checks: the cores, at least 1, at most 4.
unsigned MaxVerificationThreads();

// The ManifestInfo of an intake that decoded, its payload decoded and parsed; the FQN is empty when the
// payload does not decode or names none.
// Only intakes whose signature holds are parsed by the processing.
// The intake's text moves into it. A verified payload that is not strict JSON or has members the daemon
// ignores gets one warning naming the intake's source; it is still used.
ManifestInfo ParseIntake(ManifestIntake& intake);

}  // namespace plenar

#endif
