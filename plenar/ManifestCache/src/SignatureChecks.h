// The signature checks of a collection's intakes, run ahead of the caller on a few threads while the caller
// takes the results in collection order: the caller processes manifest i as soon as its check is done,
// and checks others itself while it waits. A manifest whose check holds is parsed (ParseIntake) right
// after it, on the same thread; no other payload is ever decoded.
//
// Threads: the helpers start in the constructor and are joined by the destructor, which also lets them stop
// before the remaining checks. The intakes must stay where they are until then; WaitFor(i) hands intake i
// over to the caller, which may then move it.
#ifndef PLENAR_MANIFEST_CACHE_SIGNATURE_CHECKS_H
#define PLENAR_MANIFEST_CACHE_SIGNATURE_CHECKS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ManifestIntake.h"

namespace plenar {

class SignatureChecks {
 public:
  // Checks every intake that decoded and is not known; the others are done at once.
  SignatureChecks(std::vector<ManifestIntake>& intakes, const VerificationKeys& keys);
  ~SignatureChecks();
  SignatureChecks(const SignatureChecks&) = delete;
  SignatureChecks& operator=(const SignatureChecks&) = delete;

  // Returns once intake `index` has its `verified` (and, when it holds, `parsed`) set; at once for one that
  // needs no check.
  void WaitFor(std::size_t index);

 private:
  // Claims and checks the next unchecked intake; false when none is left.
  bool CheckNext();

  std::vector<ManifestIntake>& intakes_;
  const VerificationKeys& keys_;
  std::vector<std::size_t> pending_;           // indexes of the intakes to check, in order
  std::unique_ptr<std::atomic<bool>[]> done_;  // by intake index
  std::atomic<std::size_t> next_{0};           // next position in pending_ to claim
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // with `checked_`: a check has ended
  std::condition_variable checked_;
  std::vector<std::thread> helpers_;
};

}  // namespace plenar

#endif
