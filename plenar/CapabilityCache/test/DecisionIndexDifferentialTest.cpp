// The decision index against the SQL statements: random databases written through the cache's own
// inserts and deletes, random questions of every kind, and the same answers (and the same log lines)
// required from both. Fixed seeds run in every test run; DECISION_INDEX_SEEDS=<count> runs that many more
// with random seeds, each printed so that a failure can be replayed with DECISION_INDEX_SEED=<seed>.
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "CapabilityCacheFixture.h"

namespace capability_cache_test {
namespace {

using capability_query_if::ClientCapability;
using capability_query_if::QueryAction;
using capability_query_if::QueryService;
using capability_query_if::ServerCapability;

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& values) {
    return values[Below(values.size())];
  }

 private:
  std::mt19937 engine_;
};

// Labels with the characters names may hold, in both cases.
const std::vector<std::string> kLabels = {"app", "cam", "zone1", "Zone1", "ab12", "AB12", "a_b", "a-b",
                                          "x9",  "b",   "gw_2",  "one1",  "ne1",  "e",    "12"};
// Texts for services, protocols, resources: the LIKE characters, quotes-free oddities, and plain names.
const std::vector<std::string> kServices = {"svc", "SVC", "video", "diag.v2:x", "%",     "_", "s_c",
                                            "s%",  "/",   "a/_",   "",          "https", "ü", "svc "};
const std::vector<std::string> kProtocols = {"tcp", "udp", "mqtt", "MQTT", "someip", "t_p"};
const std::vector<std::string> kResources = {"", "", "front", "r1", "R1", "%", "_", "f_ont", "a/b", "*"};
const std::vector<std::string> kActions = {"read",      "write",   "read_data",   "all", "publish",
                                           "subscribe", "connect", "unsubscribe", "ALL", "r-w"};
const std::vector<std::string> kAddresses = {"fd00::1", "fd00::2", "fd00::a:1", "2001:db8::5", "::1"};
// Other spellings of the same addresses, and texts that are not addresses.
const std::vector<std::string> kAddressSpellings = {
    "fd00::1",   "FD00::1", "fd00:0:0:0:0:0:0:1", "fd00:0000::0001", "2001:DB8::5", "::1", "0::1",
    "fd00::a:1", "fd00::3", "::ffff:1.2.3.4",     "fd00::1%",        "fd00:::1"};

std::string Name(Random& random, std::size_t labels) {
  std::string name = random.Pick(kLabels);
  for (std::size_t i = 1; i < labels; ++i) name += "." + random.Pick(kLabels);
  return name;
}

std::string ActionList(Random& random) {
  if (random.Chance(10)) return "all";
  std::string list = random.Pick(kActions);
  while (random.Chance(40)) list += "," + random.Pick(kActions);
  return list;
}

struct Written {
  std::vector<std::string> fqns;
  std::vector<std::string> domains;
  std::vector<plenar::ClientCapability> clients;
  std::vector<plenar::ServerCapability> servers;
};

// Writes applications as the updater does, then deletes and rewrites some so that row ids interleave.
Written Fill(Random& random, plenar::CapabilityCache& cache) {
  Written written;
  const std::size_t applications = 5 + random.Below(40);
  for (std::size_t i = 0; i < applications; ++i) {
    std::string domain = Name(random, 1 + random.Below(3));
    // Some FQNs are suffixes of others, and some domains are whole FQNs.
    std::string fqn = random.Chance(15) && !written.fqns.empty() ? random.Pick(written.fqns)
                      : random.Chance(10)                        ? domain
                                                                 : Name(random, 1) + "." + domain;
    if (random.Chance(10) && !written.fqns.empty()) fqn = Name(random, 1) + "." + random.Pick(written.fqns);
    cache.InsertApplication(fqn);
    for (std::size_t a = random.Below(3); a > 0; --a) cache.InsertDomainName(random.Pick(kAddresses), domain);
    for (std::size_t s = random.Below(4); s > 0; --s) {
      const uint16_t ports[] = {0, 80, 443, 443, 30501, 0xFFFF};
      written.servers.push_back({fqn, random.Pick(kProtocols), random.Pick(kServices), ports[random.Below(6)],
                                 static_cast<int8_t>(random.Below(3))});
      cache.InsertServerCapability(written.servers.back());
    }
    for (std::size_t c = random.Below(6); c > 0; --c) {
      written.clients.push_back({fqn, random.Pick(kProtocols), random.Pick(kServices),
                                 random.Pick(kResources), ActionList(random)});
      cache.InsertClientCapability(written.clients.back());
    }
    written.fqns.push_back(fqn);
    written.domains.push_back(domain);
    if (random.Chance(15)) cache.DeleteApplicationData(random.Pick(written.fqns));
  }
  if (written.clients.empty()) written.clients.push_back({"", "tcp", "svc", "", "read"});
  if (written.servers.empty()) written.servers.push_back({"", "tcp", "svc", 443, 1});
  return written;
}

// Rows whose application is gone, as an image written by other means could hold: the listings and
// decisions join them away, the level of a service name counts them.
void AddOrphans(Random& random, const InspectableCache& cache) {
  for (std::size_t i = random.Below(3); i > 0; --i) {
    cache.Execute("INSERT INTO ServerCapabilities VALUES(" + std::to_string(900 + i) +
                  ", 'svc', 'tcp', 443, " + std::to_string(random.Below(3)) + ");");
    cache.Execute("INSERT INTO ClientCapabilities VALUES(" + std::to_string(900 + i) +
                  ", 'svc', 'tcp', '', ',read,');");
  }
}

// A domain for a question: an FQN, one of its suffixes (at a "." or not), a declared domain, an address
// in any spelling, or something invalid.
std::string QueryDomain(Random& random, const Written& written) {
  const std::string fqn = random.Pick(written.fqns);
  switch (random.Below(8)) {
    case 0:
      return fqn;
    case 1: {
      const std::size_t dot = fqn.find('.');
      return dot == std::string::npos ? fqn : fqn.substr(dot + 1);
    }
    case 2:
      return fqn.substr(random.Below(fqn.size()));
    case 3:
      return random.Pick(written.domains);
    case 4:
    case 5:
      return random.Pick(kAddressSpellings);
    case 6:
      return Name(random, 1 + random.Below(2));
    default: {
      const std::vector<std::string> odd = {"", "a'b", "a;b", "%", "a b", "ab%12", "A_B", ".ab12"};
      return random.Pick(odd);
    }
  }
}

std::string Describe(const std::vector<ClientCapability>& rows) {
  std::string text;
  for (const ClientCapability& r : rows)
    text += r.domain + "|" + r.protocol + "|" + r.service + "|" + r.resource + "|" + r.action + "\n";
  return text;
}

std::string Describe(const std::vector<ServerCapability>& rows) {
  std::string text;
  for (const ServerCapability& r : rows)
    text += r.domain + "|" + r.protocol + "|" + r.service + "|" + std::to_string(r.port) + "|" +
            std::to_string(r.securityLevel) + "\n";
  return text;
}

// Every answer of one question, as text, so that two runs compare in one line.
std::string Ask(Random& random, const Written& written, const plenar::CapabilityCache& cache) {
  const std::string domain = QueryDomain(random, written);
  switch (random.Below(5)) {
    case 0: {
      // Half of the questions name a stored row's service, protocol and resource.
      const plenar::ClientCapability& row = random.Pick(written.clients);
      const bool near = random.Chance(50);
      const QueryAction q{domain, near ? row.protocol : random.Pick(kProtocols),
                          near ? row.serviceName : random.Pick(kServices),
                          near && random.Chance(70) ? row.resource : random.Pick(kResources),
                          random.Pick(kActions)};
      return "action " + q.domain + "#" + q.protocol + "#" + q.service + "#" + q.resource + "#" + q.action +
             " -> " + std::to_string(cache.IsActionAllowed(q));
    }
    case 1: {
      const uint16_t ports[] = {0, 80, 443, 30501, 0xFFFF, 1};
      const plenar::ServerCapability& row = random.Pick(written.servers);
      const bool near = random.Chance(50);
      const QueryService q{domain, near ? row.protocol : random.Pick(kProtocols),
                           near ? row.serviceName : random.Pick(kServices),
                           near && random.Chance(50) ? row.port : ports[random.Below(6)]};
      return "offer " + q.domain + "#" + q.protocol + "#" + q.service + "#" + std::to_string(q.port) +
             " -> " + std::to_string(cache.IsServiceOfferingAllowed(q));
    }
    case 2: {
      const uint16_t ports[] = {0, 80, 443, 30501, 0xFFFF};
      // Without a service name the domain must be an address; with one, domain and port do not count.
      const QueryService q{domain, "", random.Chance(50) ? "" : random.Pick(kServices),
                           ports[random.Below(5)]};
      return "level " + q.domain + "#" + q.service + "#" + std::to_string(q.port) + " -> " +
             std::to_string(cache.GetSecurityLevel(q));
    }
    case 3: {
      const ClientCapability f{
          random.Chance(60) ? domain : "", random.Chance(40) ? random.Pick(kProtocols) : "",
          random.Chance(40) ? random.Pick(kServices) : "", random.Chance(40) ? random.Pick(kResources) : "",
          random.Chance(40) ? (random.Chance(20) ? "read,write" : random.Pick(kActions)) : ""};
      std::vector<ClientCapability> rows;
      const int status = cache.GetClientCapabilities(f, rows);
      return "clients " + f.domain + "#" + f.protocol + "#" + f.service + "#" + f.resource + "#" + f.action +
             " -> " + std::to_string(status) + "\n" + Describe(rows);
    }
    default: {
      const uint16_t ports[] = {0, 80, 443, 30501, 0xFFFF};
      const int8_t levels[] = {0, 1, 2, -1, 8, 8};
      const ServerCapability f{random.Chance(60) ? domain : "",
                               random.Chance(40) ? random.Pick(kProtocols) : "",
                               random.Chance(40) ? random.Pick(kServices) : "", ports[random.Below(5)],
                               static_cast<capability_query_if::SecurityLevel>(levels[random.Below(6)])};
      std::vector<ServerCapability> rows;
      const int status = cache.GetServerCapabilities(f, rows);
      return "servers " + f.domain + "#" + f.protocol + "#" + f.service + "#" + std::to_string(f.port) + "#" +
             std::to_string(f.securityLevel) + " -> " + std::to_string(status) + "\n" + Describe(rows);
    }
  }
}

// The log lines without their time stamps.
// The log lines without their time stamps, and without the statements the SQL answers describe at debug
// level, which only they have: every other line (questions received, invalid, decisions) must be equal.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    if (line.find("SQL request created for the query: ") == std::string::npos) {
      lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    start = end + 1;
  }
  return lines;
}

class DecisionIndexDifferentialTest : public CapabilityCacheTest {
 protected:
  // The same questions asked of the statements and of the index, answers and debug log compared.
  void Compare(uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    ASSERT_TRUE(cache_->InitializeInMemoryDb());
    const Written written = Fill(random, *cache_);
    if (random.Chance(30)) AddOrphans(random, *cache_);
    if (random.Chance(30)) cache_->Vacuum();
    cache_->RefreshDecisionIndex();
    ASSERT_TRUE(cache_->HasDecisionIndex());
    // The save compacts the database under a standing index: the row order must survive it.
    if (random.Chance(30)) {
      ASSERT_TRUE(cache_->Vacuum());
    }
    const uint32_t questions = static_cast<uint32_t>(random.Below(1u << 30));

    std::vector<std::string> byIndex;
    const std::string indexLog = Logged([&] {
      Random ask(questions);
      for (int i = 0; i < 500; ++i) byIndex.push_back(Ask(ask, written, *cache_));
    });
    cache_->DropDecisionIndex();
    std::vector<std::string> bySql;
    const std::string sqlLog = Logged([&] {
      Random ask(questions);
      for (int i = 0; i < 500; ++i) bySql.push_back(Ask(ask, written, *cache_));
    });
    ASSERT_EQ(byIndex.size(), bySql.size());
    for (std::size_t i = 0; i < bySql.size(); ++i) ASSERT_EQ(byIndex[i], bySql[i]) << "question " << i;
    EXPECT_EQ(Messages(indexLog), Messages(sqlLog));
  }
};

TEST_F(DecisionIndexDifferentialTest, AnswersAndLogLinesEqualTheStatementsOnRandomDatabases) {
  // Debug shows every question's lines; verbose would add the statements' execution lines, which only the
  // statements have.
  doz_logging::DOZLogging::InitLogging("PLTS", doz_logging::kDebug);
  for (uint32_t seed = 1; seed <= 40; ++seed) Compare(seed);
  if (const char* one = std::getenv("DECISION_INDEX_SEED")) Compare(static_cast<uint32_t>(std::stoul(one)));
  if (const char* more = std::getenv("DECISION_INDEX_SEEDS")) {
    std::random_device device;
    for (unsigned long i = std::stoul(more); i > 0; --i) {
      const uint32_t seed = device();
      std::printf("decision index seed %u\n", seed);
      Compare(seed);
    }
  }
}

}  // namespace
}  // namespace capability_cache_test
