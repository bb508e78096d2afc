/*
 * Loads the daemon's configuration from a signed container file and answers lookups by handing
 * them to a PlenarConfiguratorImpl built from the verified payload. Construction reads the file
 * and checks its header and signature with the manifest verification key. Only when that check
 * passes is the payload parsed as a JSON string. Each lookup tolerates a missing implementation by
 * returning an empty or zero value. The success flag combines the load result with the
 * implementation's flag for the last lookup.
 */
#include "PlenarConfigurator.h"

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "FileUtils.h"
#include "MoseParser.h"
#include "PlenarConfiguratorImpl.h"
#include "PlenarConstants.h"

namespace plenar {

using doz_logging::DOZLogging;
using doz_logging::DOZSubLogger;
using mose_parser::MoseParser;

// Absolute path. The default constructor resolves it through brimor_root, and the tests expect the
// result below the BRIMOR_ROOT directory.
const std::string PLENAR_CONFIGURATION_FILE = "/data/target/etc/adaptive/brimor/plenar/plenar.mose";

namespace {

// A function-local static, so the sub-logger is created on first use and then shared by every
// instance.
const DOZSubLogger& Logger() {
  static const DOZSubLogger logger("PlenarConfigurator");
  return logger;
}

}  // namespace

PlenarConfigurator::PlenarConfigurator() : path_(brimor_root::ResolvePath(PLENAR_CONFIGURATION_FILE)) {
  Load();
}

PlenarConfigurator::PlenarConfigurator(const std::string& path) : path_(path) { Load(); }

PlenarConfigurator::~PlenarConfigurator() = default;

void PlenarConfigurator::Load() {
  DOZLogging::LogInfo(Logger().SubLog("Validating plenar configuration file."));
  // When there is no file, or a directory stands in its place, the content fails the validation
  // below, as the tests show.
  const std::string content = file_utils::ReadFileIntoString(path_, 0);
  // The configuration is always signed with the manifest key; the header's "kid" is not consulted.
  if (!MoseParser::ValidateHeaderAndSignature(MANIFEST_VERIFICATION_PUBLIC_KEY, content)) {
    DOZLogging::LogError(Logger().SubLog("Validating plenar configuration file failed."));
    return;
  }
  DOZLogging::LogInfo(Logger().SubLog("Validation succeeded."));
  impl_ = std::make_shared<PlenarConfiguratorImpl>(configurator::Configurator::kJsonString,
                                                   MoseParser::GetPayload(content));
  // A valid signature is not enough. A signed payload that is not JSON leaves the parser's flag
  // false, so loaded_ is false too.
  loaded_ = impl_->WasLastGetSuccessful();
}

std::vector<std::pair<std::string, std::string>> PlenarConfigurator::GetNetworkIfConfig() {
  return impl_ ? impl_->GetNetworkIfConfig() : std::vector<std::pair<std::string, std::string>>{};
}

std::string PlenarConfigurator::GetStringConfig(const std::string& key) {
  return impl_ ? impl_->GetStringConfig(key) : "";
}

unsigned int PlenarConfigurator::GetUIntConfig(const std::string& key, ParamType type) {
  if (!impl_) {
    return 0;
  }
  // Any value other than kOptional maps to kMandatory.
  return impl_->GetUIntConfig(key, type == kOptional ? configurator::Configurator::kOptional
                                                     : configurator::Configurator::kMandatory);
}

int PlenarConfigurator::GetIntConfig(const std::string& key) { return impl_ ? impl_->GetIntConfig(key) : 0; }

// Load assigns loaded_ only after creating impl_, and && evaluates the impl_ call only when
// loaded_ is true.
bool PlenarConfigurator::WasLastGetSuccessful() const { return loaded_ && impl_->WasLastGetSuccessful(); }

}  // namespace plenar
