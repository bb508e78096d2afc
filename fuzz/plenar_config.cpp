// The manifest daemon's configuration: the input read as the JSON payload (every lookup the daemon makes,
// and the network interface list) and as the signed file itself, checked with the built-in manifest key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "InputFile.h"
#include "InputValidation.h"
#include "PlenarConfigurator.h"
#include "PlenarConfiguratorImpl.h"

namespace {

// The string lookups made on both readings; a lookup that fails must hand back an empty value,
// never a partial one.
const char* const kStringKeys[] = {"domain",
                                   "local-collection-path",
                                   "capability-query-socket-name",
                                   "udp-multicast-sender-address",
                                   "udp-multicast-receiver-address",
                                   "udp-multicast-group"};
// Each of these is read three ways in ReadPayload: unsigned as mandatory, unsigned as optional,
// and signed.
const char* const kNumberKeys[] = {"max-size-of-get-capabilities-response",
                                   "max-collection-message-size",
                                   "udp-port",
                                   "tcp-port",
                                   "udp-multicast-sender-priority",
                                   "provisioning-retry-interval",
                                   "provisioning-client-priority"};

// Each interface needs a non-empty name within NETWORK_IF_NAME_MAX_LEN and an address already in
// the form FormatIpv6 gives, so formatting it again changes nothing.
void CheckInterfaces(const std::vector<std::pair<std::string, std::string>>& interfaces) {
  for (const auto& [name, address] : interfaces) {
    FUZZ_CHECK(!name.empty() && name.size() <= plenar::NETWORK_IF_NAME_MAX_LEN);
    FUZZ_CHECK(plenar::FormatIpv6(address) == address);
  }
}

void ReadPayload(const std::string& text) {
  // The input is taken directly as JSON text, with no signature, so every lookup runs on the raw
  // payload.
  plenar::PlenarConfiguratorImpl configurator(configurator::Configurator::kJsonString, text);
  CheckInterfaces(configurator.GetNetworkIfConfig());
  for (const char* key : kStringKeys) {
    const std::string value = configurator.GetStringConfig(key);
    FUZZ_CHECK(configurator.WasLastGetSuccessful() || value.empty());
  }
  for (const char* key : kNumberKeys) {
    // WasLastGetSuccessful only reports the latest call, so it is read right after each one before
    // the next call replaces it.
    const unsigned int mandatory = configurator.GetUIntConfig(key, configurator::Configurator::kMandatory);
    const bool found = configurator.WasLastGetSuccessful();
    FUZZ_CHECK(configurator.GetUIntConfig(key, configurator::Configurator::kOptional) == mandatory);
    FUZZ_CHECK(configurator.WasLastGetSuccessful() == found);
    // The unsigned reading is the signed one without the negative numbers.
    const int signedValue = configurator.GetIntConfig(key);
    const bool signedFound = configurator.WasLastGetSuccessful();
    // A key holding -5, for example, is found signed but not unsigned, and the unsigned reading
    // then gives 0.
    FUZZ_CHECK(found == (signedFound && signedValue >= 0));
    FUZZ_CHECK(found ? static_cast<int>(mandatory) == signedValue : mandatory == 0);
  }
}

void ReadSignedFile(const std::string& path) {
  // The same bytes read from the file path as the signed configuration; results are not checked,
  // the lookups only have to complete on any input.
  plenar::PlenarConfigurator configurator(path);
  CheckInterfaces(configurator.GetNetworkIfConfig());
  for (const char* key : kStringKeys) configurator.GetStringConfig(key);
  for (const char* key : kNumberKeys)
    configurator.GetUIntConfig(key, plenar::PlenarConfiguratorIf::kMandatory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so one file is made once and its fixed path is reused, with only its contents replaced
  // for each input.
  static fuzz_support::InputFile file;
  file.Replace(data, size);
  ReadPayload(std::string(reinterpret_cast<const char*>(data), size));
  ReadSignedFile(file.Path());
  return 0;
}
