// eval: one question answered from a directory of manifests, as the online command answers it.
#include <cstdlib>
#include <map>

#include "Arguments.h"
#include "Offline.h"

namespace plenarctl {

namespace {

// Maps each question command to its Ask function, which takes a Target. IsQuestion and AskOffline
// both look up this table, so adding an entry makes the question available to eval.
const std::map<std::string, int (*)(const Invocation&, const Target&)> kQuestions = {
    {"allowed", &AskAllowed},        {"may-offer", &AskMayOffer},     {"security-level", &AskSecurityLevel},
    {"client-caps", &AskClientCaps}, {"server-caps", &AskServerCaps}, {"explain", &AskExplain}};

}  // namespace

bool IsQuestion(const std::string& command) { return kQuestions.count(command) > 0; }

// Returns kExitYes with `offline` started; any other value is an exit status for the caller to
// return as is. --manifests must be given and non-empty, and --keys, when given, must be readable.
int StartOffline(const Invocation& invocation, std::unique_ptr<OfflinePlenar>& offline) {
  if (!invocation.Has("--manifests") || invocation.Get("--manifests").empty()) {
    return InvalidArgument("--manifests DIR is needed");
  }
  KeyMap keys;
  std::string error;
  if (invocation.Has("--keys") && !ReadKeys(invocation.Get("--keys"), keys, error)) {
    return InvalidArgument(error);
  }
  // BRIMOR_ROOT is removed from this process's environment before the offline instance is created.
  unsetenv("BRIMOR_ROOT");
  offline = std::make_unique<OfflinePlenar>(invocation.Get("--manifests"), std::move(keys));
  if (!offline->Start(error)) {
    return Fail(error);
  }
  // Left-out files are reported as warnings on standard error; they do not stop the run.
  for (const OfflinePlenar::LeftOut& file : offline->LeftOutFiles()) {
    std::fprintf(stderr, "plenarctl: %s: left out: %s\n", file.file.c_str(), file.reason.c_str());
  }
  return kExitYes;
}

int AskOffline(const Invocation& question, const OfflinePlenar& offline, std::FILE* out, std::FILE* err) {
  const auto ask = kQuestions.find(question.command);
  if (ask == kQuestions.end()) {
    return InvalidArgument(err, "\"" + question.command +
                                    "\" is not a question: allowed, may-offer, security-level, client-caps, "
                                    "server-caps or explain");
  }
  // The target's sockets belong to the offline instance, so a --socket-name on the question is
  // refused rather than ignored.
  if (question.Has("--socket-name")) {
    return InvalidArgument(err, "option --socket-name does not apply to eval and test");
  }
  Target target;
  // With both sockets set, the Ask functions skip QuerySocketPath and the default administration
  // socket.
  target.querySocket = offline.QuerySocket();
  target.adminSocket = offline.AdminSocket();
  target.out = out;
  target.err = err;
  return ask->second(question, target);
}

int RunEval(const Invocation& invocation) {
  // The question as its online command would be given: eval's own options and flags taken out.
  Invocation question = invocation;
  question.command = invocation.question;
  question.question.clear();
  question.options.erase("--manifests");
  question.options.erase("--keys");
  question.flags.erase("--explain");
  if (question.command.empty()) {
    return InvalidArgument(
        "eval needs a question: allowed, may-offer, security-level, client-caps, "
        "server-caps or explain");
  }
  if (!IsQuestion(question.command)) {
    return InvalidArgument("\"" + question.command +
                           "\" is not a question: allowed, may-offer, security-level, client-caps, "
                           "server-caps or explain");
  }
  // --explain turns allowed or may-offer into explain, keeping the same options; allowed also
  // needs a non-empty --action.
  if (invocation.Flag("--explain")) {
    if (question.command != "allowed" && question.command != "may-offer") {
      return InvalidArgument("--explain applies to allowed and may-offer");
    }
    if (question.command == "allowed" && question.Get("--action").empty()) {
      return InvalidArgument(question.Has("--action") ? "--action must not be empty" : "--action is needed");
    }
    question.command = "explain";
  }
  // The offline instance starts only after the question has passed its checks, and it lives until
  // this function returns.
  std::unique_ptr<OfflinePlenar> offline;
  const int started = StartOffline(invocation, offline);
  if (started != kExitYes) return started;
  return AskOffline(question, *offline, stdout, stderr);
}

}  // namespace plenarctl
