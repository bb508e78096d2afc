/*
 * Turns one parsed manifest into cache rows in two phases. Read pulls the FQN, domain, addresses,
 * services and actions out of the parser into a Content before any cache call, and marks it
 * invalid at the first bad entry. Write then inserts the application, one domain row per address,
 * the servers and the clients, and stops at the first failed insert. AddApplicationCapabilities
 * runs the optional removal and Write inside a single WriteAtomically callback; the callback's
 * boolean tells the cache whether the step stands. Update is Add with the update flag set.
 */
#include "CapabilityCacheUpdater.h"

#include <utility>

#include "DOZLogging.h"
#include "ManifestParser.h"

namespace plenar {

using doz_logging::DOZLogging;

CapabilityCacheUpdater::CapabilityCacheUpdater(std::shared_ptr<CapabilityCacheIf> cache)
    : cache_(std::move(cache)), logger_("CapabilityCache") {}

bool CapabilityCacheUpdater::RemoveApplicationCapabilities(const std::string& fqn) {
  // Called directly and also from inside the update step, so a failed delete is logged here and
  // then again by the caller with its own message.
  const bool removed = cache_->DeleteApplicationData(fqn);
  if (!removed) DOZLogging::LogError(logger_.SubLog("Deleting Application failed"));
  return removed;
}

int CapabilityCacheUpdater::UpdateApplicationCapabilities(const ManifestInfo& manifest) {
  return AddApplicationCapabilities(manifest, true);
}

int CapabilityCacheUpdater::AddApplicationCapabilities(const ManifestInfo& manifest, bool update) {
  // A missing parser is handled like an empty FQN: same log line and an invalid Content, yet with
  // update the old rows are still removed below.
  Content content;
  if (manifest.parser) {
    content = Read(*manifest.parser);
  } else {
    DOZLogging::LogError(logger_.SubLog("Inserting Application failed - invalid FQN"));
    content.valid = false;
  }
  // One step: a database failure leaves the application as it was, never half of the new manifest.
  int result = CAPABILITIES_WRITTEN;
  // result records which outcome happened, because written alone cannot tell an invalid manifest
  // (callback returns true) from a successful write.
  const bool written = cache_->WriteAtomically([&] {
    // The old rows go first, also when the new content is invalid: the application then has none.
    if (update && !RemoveApplicationCapabilities(manifest.fqn)) {
      DOZLogging::LogError(logger_.SubLog("Updating Capabilities failed - Cannot remove capabilities"));
      result = CAPABILITIES_DATABASE_ERROR;
      return false;
    }
    // An invalid manifest makes the callback return true, so the step keeps the removal of the old
    // rows; only a database error returns false.
    result = content.valid ? Write(content) : CAPABILITIES_INVALID_MANIFEST;
    return result != CAPABILITIES_DATABASE_ERROR;
  });
  // Any false from WriteAtomically is reported as a database error, whatever value result was last
  // given.
  if (!written) return CAPABILITIES_DATABASE_ERROR;
  return result;
}

CapabilityCacheUpdater::Content CapabilityCacheUpdater::Read(ManifestParser& parser) const {
  Content content;
  content.fqn = parser.GetFqn();
  if (content.fqn.empty()) {
    DOZLogging::LogError(logger_.SubLog("Inserting Application failed - invalid FQN"));
    content.valid = false;
  }
  content.domain = parser.GetDomainName();
  content.addresses = parser.GetIpv6Address();
  // An application without address is still reachable by its domain and FQN; only say that none is
  // stored.
  if (content.addresses.empty()) {
    DOZLogging::LogError(logger_.SubLog("Inserting DomainName failed - Invalid IPv6 address"));
  }
  // The && short-circuits: after an invalid service the action list is never extracted and stays
  // unconsumed in the parser.
  if (content.valid) content.valid = ReadServices(parser, content) && ReadActions(parser, content);
  return content;
}

bool CapabilityCacheUpdater::ReadServices(ManifestParser& parser, Content& content) const {
  // Each ExtractService call consumes one entry; an entry with an empty name ends the list.
  for (;;) {
    const ManifestParser::Service service = parser.ExtractService();
    const int8_t level = ManifestParser::ParseSecurityLevel(service.security);
    // A level no reader of the cache could read back makes the capability invalid too.
    if (!service.valid || (!service.name.empty() && level < 0)) {
      DOZLogging::LogError(logger_.SubLog("Inserting ServerCapability failed - Invalid capability"));
      return false;
    }
    if (service.name.empty()) return true;
    content.servers.push_back({content.fqn, service.protocol, service.name, service.port, level});
  }
}

bool CapabilityCacheUpdater::ReadActions(ManifestParser& parser, Content& content) const {
  for (;;) {
    const ManifestParser::Action action = parser.ExtractAction();
    if (!action.valid) {
      DOZLogging::LogError(logger_.SubLog("Inserting ClientCapability failed - Invalid capability"));
      return false;
    }
    // An empty protocol marks the end of the action list.
    if (action.protocol.empty()) return true;
    content.clients.push_back(
        {content.fqn, action.protocol, action.service, action.resource, action.actions});
  }
}

int CapabilityCacheUpdater::Write(const Content& content) {
  // The application row goes first; the server and client rows that follow all carry content.fqn.
  if (!cache_->InsertApplication(content.fqn)) {
    DOZLogging::LogError(logger_.SubLog("Inserting Application failed - Cannot insert application FQN"));
    return CAPABILITIES_DATABASE_ERROR;
  }
  for (const std::string& address : content.addresses) {
    // Every address is paired with the same domain; an empty address list inserts no domain row.
    if (!cache_->InsertDomainName(address, content.domain)) {
      DOZLogging::LogError(logger_.SubLog("Inserting ipv6 DomainName failed - Cannot insert domain"));
      return CAPABILITIES_DATABASE_ERROR;
    }
  }
  for (const ServerCapability& server : content.servers) {
    if (!cache_->InsertServerCapability(server)) {
      DOZLogging::LogError(
          logger_.SubLog("Inserting ServerCapabilities failed - Cannot insert capabilities"));
      return CAPABILITIES_DATABASE_ERROR;
    }
  }
  for (const ClientCapability& client : content.clients) {
    if (!cache_->InsertClientCapability(client)) {
      DOZLogging::LogError(
          logger_.SubLog("Inserting ClientCapabilities failed - Cannot insert capabilities"));
      return CAPABILITIES_DATABASE_ERROR;
    }
  }
  return CAPABILITIES_WRITTEN;
}

}  // namespace plenar
