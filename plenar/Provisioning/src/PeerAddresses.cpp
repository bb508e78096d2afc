/*
 * Decides which IPv6 addresses announcements may come from. LocalAddresses recognises this host's
 * own addresses on one interface: first from a set list of server addresses, then from a
 * getifaddrs snapshot that is cached under its mutex and re-read at most once a second. TrustList
 * holds the allowed prefixes parsed from text entries, and EntriesFromNetworkConfig can take those
 * entries from a JSON network configuration for one interface. An empty TrustList allows every
 * address, parseable or not.
 */
#include "PeerAddresses.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>

#include "JsonArrayElements.h"
#include "JsonParser.h"

namespace plenar {

namespace {

constexpr auto kRereadAfter = std::chrono::seconds(1);

bool Parse(const std::string& text, in6_addr& address) {
  // Only a return of 1 means the text was a valid IPv6 address; IPv4 text and anything malformed
  // fail.
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool SamePrefix(const in6_addr& first, const in6_addr& second, int length) {
  // Compares the leading `length` bits. For length 20: whole is 2 and rest is 4, so bytes 0 and 1
  // are compared in full and byte 2 through the mask 0xF0. Length 0 compares nothing and matches
  // every address; length 128 compares all 16 bytes.
  const int whole = length / 8;
  if (std::memcmp(first.s6_addr, second.s6_addr, static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = length % 8;
  if (rest == 0) return true;
  // Keeps the top `rest` bits of a byte. For example, rest 3 shifts 0xFF left by 5 to 0x1FE0, and
  // the & 0xFF leaves 0xE0.
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (first.s6_addr[whole] & mask) == (second.s6_addr[whole] & mask);
}

}  // namespace

void LocalAddresses::SetServerAddresses(const std::vector<std::string>& addresses) {
  servers_.clear();
  for (const std::string& text : addresses) {
    in6_addr address{};
    // Entries that do not parse are dropped without a word.
    if (Parse(text, address)) servers_.push_back(address);
  }
}

bool LocalAddresses::IsOwn(const std::string& text) {
  in6_addr address{};
  if (!Parse(text, address)) return false;
  // The server list is checked before the mutex is taken and before any interface lookup.
  for (const in6_addr& server : servers_) {
    if (std::memcmp(&server, &address, sizeof(address)) == 0) return true;
  }
  thread_safety::MutexLock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // The interface list is re-read on first use, or once the snapshot is a second old. If
  // getifaddrs fails, the old snapshot and read_ are kept, so the next call tries again.
  if (!read_ || now - readAt_ >= kRereadAfter) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      addresses_.clear();
      for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only IPv6 addresses on the interface named in interfaceName_ are kept.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
            interfaceName_ == entry->ifa_name) {
          addresses_.push_back(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        }
      }
      freeifaddrs(list);
      read_ = true;
      readAt_ = now;
    }
  }
  for (const in6_addr& own : addresses_) {
    if (std::memcmp(&own, &address, sizeof(address)) == 0) return true;
  }
  return false;
}

TrustList::TrustList(const std::vector<std::string>& entries, std::vector<std::string>& rejected) {
  for (const std::string& entry : entries) {
    const std::size_t slash = entry.find('/');
    // Without a slash the entry is a single address with length 128. substr(0, npos) then yields
    // the whole entry.
    Prefix prefix{{}, 128};
    bool ok = Parse(entry.substr(0, slash), prefix.address);
    if (ok && slash != std::string::npos) {
      const std::string length = entry.substr(slash + 1);
      char* end = nullptr;
      const long value = std::strtol(length.c_str(), &end, 10);
      // The length must be all digits in 0..128 with nothing after it. So "fd00::/" and
      // "fd00::/64x" are rejected, as is "fd00::/129".
      ok = !length.empty() && *end == '\0' && value >= 0 && value <= 128;
      prefix.length = static_cast<int>(value);
    }
    if (ok) {
      prefixes_.push_back(prefix);
    } else {
      rejected.push_back(entry);
    }
  }
}

bool TrustList::Allows(const std::string& text) const {
  if (prefixes_.empty()) return true;
  in6_addr address{};
  if (!Parse(text, address)) return false;
  for (const Prefix& prefix : prefixes_) {
    if (SamePrefix(prefix.address, address, prefix.length)) return true;
  }
  return false;
}

std::vector<std::string> TrustList::EntriesFromNetworkConfig(const std::string& networkConfig,
                                                             const std::string& interfaceName) {
  // Only the first array element whose "network-interface" equals interfaceName counts: its
  // "trusted-peers" array becomes the entries. If no element matches, the list is empty, which
  // TrustList treats as allowing all.
  json_parser::JsonParser list(networkConfig);
  for (const std::string& elementText : JsonArrayElements(list, networkConfig)) {
    json_parser::JsonParser element(elementText);
    if (element.GetValueByKey("network-interface") != interfaceName) continue;
    const std::string trusted = element.GetValueByKey("trusted-peers");
    json_parser::JsonParser entries(trusted);
    return JsonArrayElements(entries, trusted);
  }
  return {};
}

}  // namespace plenar
