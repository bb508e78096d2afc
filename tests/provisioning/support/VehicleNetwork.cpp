/*
 * Builds a throwaway IPv6 network out of Linux network namespaces. One switch namespace holds a
 * bridge, and each computer namespace gets a veth pair whose other end is a port on that bridge.
 * Every name carries the test process id, and the namespaces are deleted in reverse order. The
 * first failing ip command is kept in error_, and after that every later step returns false
 * without running. Computer keeps a daemon root with a generated configuration, starts plenar
 * inside its namespace, and queries it through sockets in the file system, with BRIMOR_ROOT set
 * only for the length of each call. Free functions parse the status JSON and metrics text and
 * build signed or tampered manifests.
 */
#include "VehicleNetwork.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "AdminClient.h"
#include "CapabilityQueryTypes.h"
#include "JsonParser.h"
#include "Manifests.h"
#include "PrivateNetwork.h"
#include "QueryClient.h"
#include "TempDir.h"

namespace provisioning_it {

namespace {

// Given to RemoveOrphanedNamespaces before anything is created, and begins every namespace name.
const std::string kNamePrefix = "plprov";
// Asked while BRIMOR_ROOT names the computer's root, just as the query socket is.
const std::string kAdminSocket = "/var/run/adaptive/doz/vorsk-qelt/plenar/admin.sock";
// Longest interface name the kernel takes (IFNAMSIZ less the terminating zero).
constexpr std::size_t kMaxInterfaceName = 15;

// Sets BRIMOR_ROOT for the lifetime of the object (the query client resolves its socket path with it).
class RootVariable {
 public:
  // Records whether the variable was set at all, so the destructor unsets it again instead of
  // leaving it set to an empty value.
  explicit RootVariable(const std::string& root) {
    const char* previous = getenv("BRIMOR_ROOT");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    setenv("BRIMOR_ROOT", root.c_str(), 1);
  }
  ~RootVariable() {
    if (hadPrevious_) {
      setenv("BRIMOR_ROOT", previous_.c_str(), 1);
    } else {
      unsetenv("BRIMOR_ROOT");
    }
  }

 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace

// With pid 4242 the prefix is "plprov4242-" and the switch is "plprov4242-sw". mcast_snooping 0
// makes the bridge flood multicast to every port. addrgenmode none keeps the kernel from adding a
// link-local address, so only addresses added on purpose exist.
VehicleNetwork::VehicleNetwork() : prefix_(kNamePrefix + std::to_string(getpid()) + "-") {
  socket_test::RemoveOrphanedNamespaces(kNamePrefix);
  const std::string sw = prefix_ + "sw";
  if (!Ip("netns add " + sw)) return;
  // The switch is recorded before it is configured, so the destructor deletes it even when a later
  // step fails.
  namespaces_.push_back(sw);
  (void)(Ip("-n " + sw + " link set lo up") &&
         Ip("-n " + sw + " link add br0 type bridge mcast_snooping 0") &&
         Ip("-n " + sw + " link set br0 addrgenmode none") && Ip("-n " + sw + " link set br0 up"));
}

// Newest first, so computer namespaces go before the switch, which was recorded first.
VehicleNetwork::~VehicleNetwork() {
  for (auto name = namespaces_.rbegin(); name != namespaces_.rend(); ++name) {
    socket_test::RunIp("netns del " + *name);
  }
}

// Accepts "a", "b" or "1f"; rejects "", "g", "A" and "12345".
bool VehicleNetwork::IsComputerId(const std::string& id) {
  return !id.empty() && id.size() <= 4 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// With a bad id, error_ is set first, so Ip returns false at once and no namespace is created.
bool VehicleNetwork::AddComputer(const std::string& id) {
  if (error_.empty() && !IsComputerId(id)) {
    error_ = "computer id '" + id + "' is not 1 to 4 lower-case hexadecimal characters";
  }
  const std::string name = Namespace(id);
  if (!Ip("netns add " + name)) return false;
  namespaces_.push_back(name);
  return Ip("-n " + name + " link set lo up");
}

// For id b on eth0 the bridge port is "pbeth0". A name over 15 characters sets error_, and then
// the first Ip call fails. The veth peer is created straight into the switch namespace and
// attached to br0. nodad lets the address be used at once, without waiting for duplicate address
// detection.
bool VehicleNetwork::Connect(const std::string& id, const std::string& interfaceName) {
  const std::string name = Namespace(id);
  const std::string sw = prefix_ + "sw";
  const std::string port = "p" + id + interfaceName;
  if (error_.empty() && (interfaceName.size() > kMaxInterfaceName || port.size() > kMaxInterfaceName)) {
    error_ = "interface name '" + interfaceName + "' or bridge port '" + port + "' longer than " +
             std::to_string(kMaxInterfaceName) + " characters";
  }
  return Ip("-n " + name + " link add " + interfaceName + " type veth peer name " + port + " netns " + sw) &&
         Ip("-n " + sw + " link set " + port + " addrgenmode none") &&
         Ip("-n " + sw + " link set " + port + " master br0") &&
         Ip("-n " + sw + " link set " + port + " up") &&
         Ip("-n " + name + " link set " + interfaceName + " addrgenmode none") &&
         Ip("-n " + name + " addr add " + Address(id) + "/64 dev " + interfaceName + " nodad") &&
         Ip("-n " + name + " link set " + interfaceName + " up");
}

// Only the bridge port is detached or attached again; the computer's interface keeps its address
// and stays up.
bool VehicleNetwork::Isolate(const std::string& id, bool isolated, const std::string& interfaceName) {
  return Ip("-n " + prefix_ + "sw link set p" + id + interfaceName +
            (isolated ? " nomaster" : " master br0"));
}

// One ip -batch run adds all addresses, one "address add <addr>/64 dev <if> nodad" line each.
bool VehicleNetwork::AddAddresses(const std::string& id, const std::vector<std::string>& addresses,
                                  const std::string& interfaceName) {
  test_support::TempDir dir;
  std::ostringstream batch;
  for (const std::string& address : addresses) {
    batch << "address add " << address << "/64 dev " << interfaceName << " nodad\n";
  }
  const std::string file = dir.WriteFile("addresses.batch", batch.str());
  return Ip("-n " + Namespace(id) + " -batch " + file);
}

std::string VehicleNetwork::Namespace(const std::string& id) const { return prefix_ + id; }

// Each ' becomes '\'' (close the quote, an escaped quote, open again), so sh -c gets the whole
// command as one word; echo 'x' turns into 'echo '\''x'\'''.
int VehicleNetwork::Run(const std::string& id, const std::string& command, std::string* output) const {
  std::string quoted = "'";
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return socket_test::RunIp("netns exec " + Namespace(id) + " sh -c " + quoted, output);
}

// error_ keeps only the first failure, and a failure when not running as root gets a hint added.
bool VehicleNetwork::Ip(const std::string& arguments) {
  if (!error_.empty()) return false;
  std::string output;
  if (socket_test::RunIp(arguments, &output) != 0) {
    error_ = "ip " + arguments + ": " + output +
             (geteuid() != 0 ? " (these tests must run as root to create network namespaces)" : "");
    return false;
  }
  return true;
}

// The thread's own namespace is opened, since setns moves only the calling thread. entered_ is
// true only when both files opened and setns succeeded; the target can be closed at once.
InNamespace::InNamespace(const std::string& name) : original_(open("/proc/thread-self/ns/net", O_RDONLY)) {
  const int target = open(("/run/netns/" + name).c_str(), O_RDONLY);
  entered_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNamespace::~InNamespace() {
  if (entered_) setns(original_, CLONE_NEWNET);
  if (original_ >= 0) close(original_);
}

// Each override replaces a whole member by key, and its value is raw JSON: strings need their own
// quotes, and {"network-config","[]"} removes every interface.
Computer::Computer(VehicleNetwork& network, std::string id,
                   const std::map<std::string, std::string>& overrides, const std::string& interfaceName)
    : network_(network), id_(std::move(id)), root_(std::make_unique<plenar_it::DaemonRoot>()) {
  std::map<std::string, std::string> config = {
      {"domain", "\"" + Domain() + "\""},
      {"network-config",
       R"([{"network-interface":")" + interfaceName + R"(","tcp-address":")" + Address() + R"("}])"},
      {"udp-port", std::to_string(kUdpPort)},
      {"tcp-port", std::to_string(kTcpPort)},
      {"udp-multicast-sender-address", "\"" + kGroup + "\""},
      {"udp-multicast-receiver-address", "\"" + kGroup + "\""},
      {"udp-multicast-group", "\"" + kGroup + "\""},
      {"provisioning-retry-interval", "100"},
  };
  for (const auto& member : overrides) config[member.first] = member.second;
  root_->WriteConfig(plenar_it::ConfigJson(config));
}

// Ends the daemon before root_ and the other members, whatever order they are declared in.
Computer::~Computer() { daemon_.reset(); }

// The daemon is made while this thread is inside the namespace. The scope ends before
// WaitUntilReady, so the wait runs back in the test's namespace. On a restart the old log is kept
// with a separator line.
bool Computer::Start() {
  {
    InNamespace inside(network_.Namespace(id_));
    EXPECT_TRUE(inside.Ok()) << "cannot enter the namespace of computer " << id_;
    if (!inside.Ok()) return false;
    if (daemon_ != nullptr) earlierLogs_ += daemon_->Log() + "----- restarted -----\n";
    daemon_ = std::make_unique<plenar_it::PlenarProcess>(
        *root_, std::map<std::string, std::string>{{"BRIMOR_LOG_LEVEL", "debug"}});
  }
  return daemon_->WaitUntilReady();
}

// -1 when the computer was never started.
int Computer::Stop() { return daemon_ != nullptr ? daemon_->Terminate() : -1; }

// One connection per call; false covers both a failed connection and a denied action.
bool Computer::MaySubscribe(const std::string& fqn, const std::string& resource) {
  RootVariable root(root_->Path());
  plenar_it::QueryClient client(plenar_it::kQuerySocket);
  capability_query_if::QueryAction action;
  action.domain = fqn;
  action.protocol = "mqtt";
  action.service = "traffic";
  action.resource = resource;
  action.action = "subscribe";
  return client.Connected() && client.IsActionAllowed(action);
}

// Polls every 20 ms. The deadline is checked only after a query that did not match, so even a zero
// timeout queries at least once.
bool Computer::WaitUntilSubscribe(const std::string& fqn, const std::string& resource, bool allowed,
                                  std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (MaySubscribe(fqn, resource) != allowed) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// -1 when the socket cannot be reached; otherwise what the daemon answers.
int Computer::Reload() {
  RootVariable root(root_->Path());
  plenar_it::QueryClient client(plenar_it::kQuerySocket);
  return client.Connected() ? client.Reload() : -1;
}

// An empty string means no answer. Unlike Metrics, the line is returned even when the answer is
// not ok.
std::string Computer::AdminStatus() const {
  RootVariable root(root_->Path());
  std::string error;
  const auto answer = admin_socket::AskAdmin(kAdminSocket, "status", {{"format", "json"}}, 30000, error);
  return answer ? answer->line : "";
}

std::string Computer::Metrics() const {
  RootVariable root(root_->Path());
  std::string error;
  const auto answer = admin_socket::AskAdmin(kAdminSocket, "metrics", {}, 30000, error);
  return answer && answer->ok ? answer->Member("text") : "";
}

// A plain text search: for "local" it returns the characters after {"name":"local","version":" up
// to the next quote, or "" when the marker is missing.
std::string Computer::StatusVersion(const std::string& collection) const {
  // The members of a collection come in the order name, version, manifests.
  const std::string status = AdminStatus();
  const std::string marker = "{\"name\":\"" + collection + "\",\"version\":\"";
  const std::size_t start = status.find(marker);
  if (start == std::string::npos) return "";
  const std::size_t value = start + marker.size();
  return status.substr(value, status.find('"', value) - value);
}

// Both conditions must hold: the collection has this version, and the peer's entry, cut at the
// first } after it, announced that version with result stored. The last status is returned even on
// timeout so failures can print it.
bool Computer::WaitUntilStored(const std::string& peer, const std::string& version, std::string* status,
                               std::chrono::seconds timeout) const {
  const std::string heard = "{\"peer\":\"" + peer + "\",";
  const std::string collection = "{\"name\":\"" + peer + "\",\"version\":\"" + version + "\",";
  std::string last;
  const bool stored = plenar_it::WaitUntil(
      [&] {
        last = AdminStatus();
        const std::size_t start = last.find(heard);
        if (start == std::string::npos || last.find(collection) == std::string::npos) return false;
        const std::string entry = last.substr(start, last.find('}', start) + 1 - start);
        return entry.find("\"announced\":\"" + version + "\",") != std::string::npos &&
               entry.find("\"result\":\"stored\"}") != std::string::npos;
      },
      timeout);
  if (status != nullptr) *status = last;
  return stored;
}

// Gives the result of the last peer entry that matches both peer and version, or "" if none shows
// up before the timeout.
std::string Computer::WaitUntilFetched(const std::string& peer, const std::string& version,
                                       std::string* status, std::chrono::seconds timeout) const {
  std::string last;
  std::string result;
  plenar_it::WaitUntil(
      [&] {
        last = AdminStatus();
        for (const PeerStatus& heard : Peers(last)) {
          if (heard.peer == peer && heard.announced == version) result = heard.result;
        }
        return !result.empty();
      },
      timeout);
  if (status != nullptr) *status = last;
  return result;
}

// BRIMOR_ROOT is set only while the subscriber is being constructed.
std::unique_ptr<plenar_it::NotificationSubscriber> Computer::Subscribe() const {
  RootVariable root(root_->Path());
  return std::make_unique<plenar_it::NotificationSubscriber>();
}

// Uses the newest matching log line, so "...Collection: 'local', digest: 'D'" gives D. Returns ""
// before any start or before any such line.
std::string Computer::LoggedCollectionDigest(const std::string& collection) const {
  if (daemon_ == nullptr) return "";
  const std::string marker = "Manifest collection updated. Collection: '" + collection + "', digest: '";
  const std::vector<std::string> lines = daemon_->LogLines(marker);
  if (lines.empty()) return "";
  const std::string& line = lines.back();
  const std::size_t start = line.find(marker) + marker.size();
  return line.substr(start, line.find('\'', start) - start);
}

// The logs of earlier runs come before the current one.
std::string Computer::Log() const { return earlierLogs_ + (daemon_ != nullptr ? daemon_->Log() : ""); }

namespace {

// The objects of the array member `key` of the status object in `status` (an administration answer line).
std::vector<std::string> StatusArray(const std::string& status, const std::string& key) {
  // A missing "status" member gives an empty list instead of an error.
  json_parser::JsonParser answer(status);
  const std::string object = answer.GetValueByKey("status");
  if (object.empty()) return {};
  json_parser::JsonParser members(object);
  const std::string array = members.GetValueByKey(key);
  json_parser::JsonParser elements(array);
  std::vector<std::string> result;
  for (int i = 0; i < elements.GetArraySize(); ++i) result.push_back(elements.GetArrayValueByIndex(i));
  return result;
}

}  // namespace

std::vector<CollectionStatus> Collections(const std::string& status) {
  std::vector<CollectionStatus> collections;
  for (const std::string& text : StatusArray(status, "collections")) {
    json_parser::JsonParser element(text);
    CollectionStatus collection;
    collection.name = element.GetValueByKey("name");
    collection.version = element.GetValueByKey("version");
    // A missing or non-numeric count reads as 0 through atol.
    collection.manifests = std::atol(element.GetValueByKey("manifests").c_str());
    collections.push_back(collection);
  }
  return collections;
}

std::vector<PeerStatus> Peers(const std::string& status) {
  std::vector<PeerStatus> peers;
  for (const std::string& text : StatusArray(status, "peers")) {
    json_parser::JsonParser element(text);
    PeerStatus peer;
    peer.peer = element.GetValueByKey("peer");
    peer.interfaceName = element.GetValueByKey("interface");
    peer.announced = element.GetValueByKey("announced");
    peer.result = element.GetValueByKey("result");
    peers.push_back(peer);
  }
  return peers;
}

std::optional<long long> MetricValue(const std::string& metrics, const std::string& name) {
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);) {
    // The name must be followed by a space, so "x_active 0" matches "x_active" but "x_active_max
    // 5" does not. The first match wins.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ' ') {
      return std::atoll(line.c_str() + name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string Manifest(const std::string& name, const std::string& domain, const std::string& resource,
                     const std::string& timeStamp) {
  // A single permission, subscribe on "mqtt#traffic#<resource>", is what MaySubscribe later asks
  // about.
  plenar_it::App app{name, domain, {"fd00::10"}, {}, {{"mqtt#traffic#" + resource, {"subscribe"}}}};
  return plenar_it::SignedManifest(app, timeStamp);
}

// Splits both texts at their first two dots. From "H.P.S" and "h.q.s" it keeps "H", takes ".q" and
// appends ".S", giving "H.q.S": the payload of one with the signature of the other.
std::string Tampered(const std::string& signedText, const std::string& other) {
  const std::size_t first = signedText.find('.');
  const std::size_t second = signedText.find('.', first + 1);
  const std::size_t otherFirst = other.find('.');
  const std::size_t otherSecond = other.find('.', otherFirst + 1);
  return signedText.substr(0, first) + other.substr(otherFirst, otherSecond - otherFirst) +
         signedText.substr(second);
}

}  // namespace provisioning_it
