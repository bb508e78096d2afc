#include "CheckConfig.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "FileUtils.h"
#include "ManifestIntake.h"
#include "ManifestParser.h"
#include "PlenarConfigurator.h"
#include "PlenarConstants.h"

namespace plenar {
namespace {

// Why the signature check of a decoded manifest failed, in the order the daemon checks: a header without
// "kid" (a manifest signed without --kid) is the usual cause and must not read as a bad signature.
std::string SignatureRejection(const ManifestIntake& intake) {
  const std::string kid = ReadManifestKid(intake.container->header);
  if (kid.empty()) {
    return "rejected: the header has no kid, and a manifest is verified only under the built-in key its kid "
           "names (sign it with mosetool sign --kid)";
  }
  if (MANIFEST_VERIFICATION_KEY_MAP.count(kid) == 0) {
    return "rejected: its kid \"" + kid + "\" names no built-in key";
  }
  return "rejected: the signature does not hold under the key its kid \"" + kid + "\" names";
}

// Checks the manifests of `directory` (a system path) and prints one line for each; the number rejected.
int CheckLocalCollection(const std::string& directory) {
  const std::string resolved = brimor_root::ResolvePath(directory);
  if (file_utils::CheckDirectoryPermissions(resolved) != 0) {
    std::printf("local collection %s: not a readable directory\n", directory.c_str());
    return 1;
  }
  std::vector<std::string> texts;
  std::vector<std::string> names;
  for (file_utils::NamedFile& file :
       file_utils::ReadNamedFilesFromDirectory(resolved, MAX_MANIFEST_SIZE, ".mose")) {
    names.push_back(file.name);
    texts.push_back(std::move(file.content));
  }
  std::vector<ManifestIntake> intakes = ReadIntakes(texts, names);
  VerifyIntake(intakes, ParseVerificationKeys(MANIFEST_VERIFICATION_KEY_MAP));
  std::printf("local collection %s: %zu manifest file(s)\n", directory.c_str(), intakes.size());
  int rejected = 0;
  std::map<std::string, std::string> fileOfFqn;
  for (std::size_t i = 0; i < intakes.size(); ++i) {
    std::string verdict;
    if (!intakes[i].container) {
      verdict = "rejected: not a signed container";
    } else if (!intakes[i].verified) {
      verdict = SignatureRejection(intakes[i]);
    } else {
      // The checks parse what holds as they go.
      const ManifestInfo info = intakes[i].parsed ? *intakes[i].parsed : ParseIntake(intakes[i]);
      if (info.fqn.empty()) {
        verdict = "rejected: the payload names no application";
      } else if (fileOfFqn.count(info.fqn) != 0) {
        verdict = "rejected: " + info.fqn + " again, already in " + fileOfFqn[info.fqn];
      } else {
        fileOfFqn[info.fqn] = names[i];
        verdict = info.fqn + ", signed " + info.timeStamp;
      }
    }
    if (verdict.rfind("rejected", 0) == 0) ++rejected;
    std::printf("  %s: %s\n", names[i].c_str(), verdict.c_str());
  }
  std::printf("%zu would be loaded, %d rejected\n", fileOfFqn.size(), rejected);
  return rejected;
}

}  // namespace

int CheckConfig() {
  // Only what goes wrong reaches standard error; the summary is on standard output.
  doz_logging::DOZLogging::InitLogging("PLxx", doz_logging::kWarning);
  PlenarConfigurator configurator;
  if (!configurator.WasLastGetSuccessful()) {
    std::printf("configuration %s: not usable\n", PLENAR_CONFIGURATION_FILE.c_str());
    return 1;
  }
  const std::string domain = configurator.GetStringConfig("domain");
  if (domain.empty()) {
    std::printf("configuration %s: no domain\n", PLENAR_CONFIGURATION_FILE.c_str());
    return 1;
  }
  configurator.GetNetworkIfConfig();
  if (!configurator.WasLastGetSuccessful()) {
    std::printf("configuration %s: incomplete network configuration\n", PLENAR_CONFIGURATION_FILE.c_str());
    return 1;
  }
  std::printf("configuration %s: valid, domain %s\n", PLENAR_CONFIGURATION_FILE.c_str(), domain.c_str());
  const int rejected = CheckLocalCollection(configurator.GetStringConfig("local-collection-path"));
  doz_logging::DOZLogging::FlushLogs();
  return rejected == 0 ? 0 : 1;
}

}  // namespace plenar
