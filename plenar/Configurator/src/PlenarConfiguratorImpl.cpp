/*
 * Adds the daemon's network interface list to the generic JSON lookups. The constructor lets the
 * base class parse the document under a fixed prefix, then logs. GetNetworkIfConfig parses the
 * text of the "network-config" member as a document of its own and walks its array elements. It
 * turns each element into a pair of interface name and canonical IPv6 address, and drops the whole
 * list at the first bad element.
 */
#include "PlenarConfiguratorImpl.h"

#include "DOZLogging.h"
#include "InputValidation.h"
#include "JsonArrayElements.h"
#include "JsonParser.h"

namespace plenar {

using doz_logging::DOZLogging;

PlenarConfiguratorImpl::PlenarConfiguratorImpl(InputType input, const std::string& source)
    : Configurator(input, source, "PlenarConfigurator: ") {
  // Unprefixed, and logged on every construction before the source line.
  DOZLogging::LogInfo("brimor enforcement enabled");
  if (input == kJsonFile) {
    DOZLogging::LogInfo(logger_.SubLog("Reading configuration file from " + source));
  }
}

std::vector<std::pair<std::string, std::string>> PlenarConfiguratorImpl::GetNetworkIfConfig() {
  if (!IsDocumentUsable()) {
    lastGetSuccessful_ = false;
    return {};
  }
  // Set before the walk. An absent member, or one that is not an array, yields no elements, so the
  // result is empty with the flag true.
  lastGetSuccessful_ = true;
  const std::string text = parser_->GetValueByKey("network-config");
  json_parser::JsonParser list(text);

  std::vector<std::pair<std::string, std::string>> interfaces;
  for (const std::string& elementText : JsonArrayElements(list, text)) {
    json_parser::JsonParser element(elementText);
    const std::string name = element.GetValueByKey("network-interface");
    // The limit is inclusive: 23 characters pass, 24 are rejected.
    if (name.size() > NETWORK_IF_NAME_MAX_LEN) {
      DOZLogging::LogError("Invalid Network Interface: " + name);
      lastGetSuccessful_ = false;
      return {};
    }
    const std::string address = element.GetValueByKey("tcp-address");
    // Empty when the text is not an IPv6 address, otherwise the canonical form: for example
    // "FD00:0:0::1" becomes "fd00::1".
    std::string formatted = FormatIpv6(address);
    if (formatted.empty()) {
      DOZLogging::LogError("Invalid IP address: " + address);
      lastGetSuccessful_ = false;
      return {};
    }
    // Checked after the address, so an element with neither name nor address reports the address
    // error.
    if (name.empty()) {
      DOZLogging::LogError(logger_.SubLog(
          "Incomplete network configuration pair in plenar configuration: network-interface = " + name +
          ", tcp-address = " + address));
      lastGetSuccessful_ = false;
      return {};
    }
    interfaces.emplace_back(name, std::move(formatted));
  }
  // Logged only when every element passed.
  DOZLogging::LogInfo(logger_.SubEntry() << "Number of network configuration pairs read: "
                                         << static_cast<unsigned int>(interfaces.size()));
  return interfaces;
}

}  // namespace plenar
