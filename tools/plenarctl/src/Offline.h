// What eval and test share: the offline policy set up from the command line, and one question asked of it.
#ifndef PLENARCTL_OFFLINE_H
#define PLENARCTL_OFFLINE_H

#include <memory>
#include <string>

#include "Commands.h"
#include "Invocation.h"
#include "OfflinePlenar.h"

namespace plenarctl {

// Reads --manifests and --keys and starts answering from the directory; every file left out is reported
// on standard error as "plenarctl: FILE: left out: REASON". BRIMOR_ROOT is unset first: the paths given
// are used as given. Returns kExitYes, or the exit status after the message for an invalid argument
// (kExitError) or an unusable directory (kExitError).
int StartOffline(const Invocation& invocation, std::unique_ptr<OfflinePlenar>& offline);

// The question commands eval and test can ask.
bool IsQuestion(const std::string& command);

// Asks `question` (the online command and its options, as `invocation.command`) of `offline`, writing the
// answer as the online command does to `out` and `err`; its exit status.
int AskOffline(const Invocation& question, const OfflinePlenar& offline, std::FILE* out, std::FILE* err);

}  // namespace plenarctl

#endif
