/*
 * Answers the daemon's administration requests. Handle picks Status, Manifests, Metrics or Explain
 * by request name, and each of these builds either a JSON answer or a text answer from the same
 * gathered data. Status and Metrics first take the manifest cache from sources_.core, the last
 * reload record, a query statistics snapshot and the optional peer, interface and provisioning
 * callbacks, and only then render. An absent callback gives an empty list or default statistics.
 * Uptime is measured on the steady clock from construction, while the start time is reported from
 * the system clock in UTC.
 */
#include "PlenarAdministration.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "JsonText.h"
#include "JsonWriter.h"
#include "ManifestCacheIf.h"

namespace plenar {

using admin_socket::AdminServer;
using admin_socket::JsonWriter;

namespace {

// Picks the unit by size and truncates, for example 90 gives "1 min 30 s" and 3725 gives "1 h 2
// min" (3725 / 3600 = 1, 3725 % 3600 / 60 = 2); seconds are dropped from an hour up.
std::string Duration(int64_t seconds) {
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof(text), "%lld s", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof(text), "%lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld h %lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  }
  return text;
}

// Uses printf rounding with `decimals` digits after the point, so Fixed(12.345, 1) gives "12.3".
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// The collections, the local one first even before it exists.
std::vector<ManifestCacheIf::CollectionListing> Collections(const ManifestCacheIf& cache) {
  // Only the first listed collection is compared with the local name; when it differs, or the list
  // is empty, a local entry with an empty version and 0 manifests is put in front.
  std::vector<ManifestCacheIf::CollectionListing> collections = cache.ListCollections();
  // The placeholder adds 0 to every manifest total, and the text status shows its empty version as
  // "(none)".
  if (collections.empty() || collections.front().name != ManifestCacheIf::LOCAL_COLLECTION) {
    collections.insert(collections.begin(), {ManifestCacheIf::LOCAL_COLLECTION, "", 0});
  }
  return collections;
}

// Manifests in all collections.
std::size_t TotalManifests(const std::vector<ManifestCacheIf::CollectionListing>& collections) {
  // Counts from every listed collection, including a local placeholder that adds 0.
  std::size_t total = 0;
  for (const auto& collection : collections) total += collection.manifests;
  return total;
}

}  // namespace

// A zero time point means the event never happened, such as a peer never fetched or no reload yet,
// and is shown as "never" instead of the epoch; otherwise the time is formatted as ISO 8601 UTC
// with a trailing Z, which fits in the 32-byte buffer.
std::string UtcText(std::chrono::system_clock::time_point time) {
  if (time.time_since_epoch().count() == 0) return "never";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Two clocks are kept: the system clock for the start time that is shown, and the steady clock for
// uptime, so changes to the wall clock do not alter the uptime.
PlenarAdministration::PlenarAdministration(Sources sources)
    : sources_(std::move(sources)),
      started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()) {}

// Status and metrics are matched here only without arguments; with arguments they reach the "takes
// no arguments" error below. Manifests and explain check their own arguments.
std::string PlenarAdministration::Handle(const AdminServer::Request& request) const {
  const Arguments& arguments = request.arguments;
  const bool json = request.json;
  if (request.name == "status" && arguments.empty()) return Status(json);
  if (request.name == "manifests") return Manifests(arguments, json);
  if (request.name == "metrics" && arguments.empty()) return Metrics(json);
  if (request.name == "explain") return Explain(arguments, json);
  // Reached only when status or metrics came with arguments, because the forms without arguments
  // have already returned.
  if (request.name == "status" || request.name == "metrics") {
    return AdminServer::ErrorAnswer("\"" + request.name + "\" takes no arguments");
  }
  return AdminServer::ErrorAnswer("unknown request \"" + request.name +
                                  "\"; known: status, manifests, explain, metrics");
}

std::string PlenarAdministration::Status(bool json) const {
  // The shared pointer keeps the cache alive while the answer is rendered.
  const std::shared_ptr<ManifestCacheIf> cache = sources_.core->GetManifestCacheIf();
  const auto collections = Collections(*cache);
  const std::size_t manifests = TotalManifests(collections);
  // An empty combined digest is shown in text as "a collection has no version".
  const std::string combined = cache->GetCombinedCollectionDigest();
  // Peers and interfaces are optional callbacks; a missing one leaves the section empty, and the
  // text then says "none" or "off".
  const auto peers = sources_.peers ? sources_.peers() : std::vector<PeerFetch>{};
  const auto interfaces = sources_.interfaces ? sources_.interfaces() : std::vector<InterfaceState>{};
  const ReloadRecord reload = sources_.core->LastReload();
  // One snapshot serves totals, per-kind counts and percentiles, so they all describe the same
  // moment.
  const QueryStatistics::Snapshot queries = sources_.statistics->Take();
  // Whole seconds since construction, truncated by duration_cast.
  const int64_t uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedSteady_)
          .count();

  if (json) {
    JsonWriter collectionsJson = JsonWriter::Array();
    for (const auto& collection : collections) {
      collectionsJson.PushRaw(JsonWriter::Object()
                                  .Add("name", collection.name)
                                  .Add("version", collection.version)
                                  .Add("manifests", static_cast<uint64_t>(collection.manifests))
                                  .Text());
    }
    JsonWriter rejectedJson = JsonWriter::Array();
    for (const RejectedManifestFile& file : reload.rejected) {
      rejectedJson.PushRaw(JsonWriter::Object().Add("file", file.file).Add("reason", file.reason).Text());
    }
    JsonWriter peersJson = JsonWriter::Array();
    for (const PeerFetch& peer : peers) {
      peersJson.PushRaw(JsonWriter::Object()
                            .Add("peer", peer.peer)
                            .Add("interface", peer.interfaceName)
                            .Add("announced", peer.announced)
                            .Add("lastFetch", UtcText(peer.time))
                            .Add("result", peer.result)
                            .Text());
    }
    JsonWriter exchangeJson = JsonWriter::Array();
    for (const InterfaceState& state : interfaces) {
      exchangeJson.PushRaw(JsonWriter::Object()
                               .Add("interface", state.interfaceName)
                               .Add("side", state.side)
                               .Add("state", state.state)
                               .Add("lastError", state.lastError)
                               .Text());
    }
    // Every kind gets an object even when all its counts are zero, so JSON readers always find
    // each kind. Only the answers with a nonzero count go into it.
    JsonWriter byKind = JsonWriter::Object();
    for (int k = 0; k < QueryStatistics::kKinds; ++k) {
      JsonWriter answers = JsonWriter::Object();
      for (int a = 0; a < QueryStatistics::kAnswers; ++a) {
        if (queries.counts[k][a] != 0) {
          answers.Add(QueryStatistics::AnswerName(static_cast<QueryStatistics::Answer>(a)),
                      queries.counts[k][a]);
        }
      }
      byKind.Raw(QueryStatistics::KindName(static_cast<QueryStatistics::Kind>(k)), answers.Text());
    }
    // Nested sections are built as separate writers and added with Raw so their JSON text is
    // embedded as is and not quoted.
    const std::string status =
        JsonWriter::Object()
            .Add("version", sources_.version)
            .Add("started", UtcText(started_))
            .Add("uptimeSeconds", uptime)
            .Add("manifests", static_cast<uint64_t>(manifests))
            .Add("combinedDigest", combined)
            .Raw("collections", collectionsJson.Text())
            .Raw("exchange", exchangeJson.Text())
            .Raw("peers", peersJson.Text())
            .Raw("lastReload", JsonWriter::Object()
                                   .Add("time", UtcText(reload.time))
                                   .AddBool("ok", reload.ok)
                                   .Add("result", reload.result)
                                   .Add("filesRead", static_cast<uint64_t>(reload.filesRead))
                                   .Raw("rejected", rejectedJson.Text())
                                   .Text())
            .Raw("queries",
                 JsonWriter::Object().Add("total", queries.Total()).Raw("byKind", byKind.Text()).Text())
            .Raw("latencyMicroseconds", JsonWriter::Object()
                                            .Add("p50", queries.PercentileUs(0.5))
                                            .Add("p90", queries.PercentileUs(0.9))
                                            .Add("p99", queries.PercentileUs(0.99))
                                            .Text())
            .Text();
    // Both JSON and text carry the same data; only the JSON form names the section "status".
    return AdminServer::DataAnswer("status", status);
  }

  // The first text line holds the version, the uptime as Duration and the UTC start time.
  std::string text =
      "plenar " + sources_.version + ", up " + Duration(uptime) + " (since " + UtcText(started_) + ")\n";
  // Singular and plural are chosen from the counts, for example "1 manifest in 2 collections".
  text += std::to_string(manifests) + (manifests == 1 ? " manifest in " : " manifests in ") +
          std::to_string(collections.size()) + (collections.size() == 1 ? " collection" : " collections") +
          ", combined digest " + (combined.empty() ? "(none: a collection has no version)" : combined) + "\n";
  for (const auto& collection : collections) {
    text += "  " + collection.name + ": " + std::to_string(collection.manifests) + " manifests, version " +
            (collection.version.empty() ? "(none)" : collection.version) + "\n";
  }
  text += "exchange: " + std::string(interfaces.empty() ? "off (no network interface configured)\n" : "\n");
  for (const InterfaceState& state : interfaces) {
    text += "  " + state.interfaceName + " " + state.side + ": " + state.state +
            (state.lastError.empty() ? "" : " (last error: " + state.lastError + ")") + "\n";
  }
  text += "peers heard: " + std::string(peers.empty() ? "none\n" : "\n");
  for (const PeerFetch& peer : peers) {
    text += "  " + peer.peer + " on " + peer.interfaceName + ": last fetch " + UtcText(peer.time) + ", " +
            peer.result + " (announced " + peer.announced + ")\n";
  }
  // An empty result means no reload has run. Otherwise ok is checked first; a failed reload reads
  // "failed" when no file was rejected and "rejected files" when some were.
  text += "last reload: " +
          (reload.result.empty() ? std::string("none yet")
                                 : UtcText(reload.time) + ", " +
                                       (reload.ok                 ? "ok: "
                                        : reload.rejected.empty() ? "failed: "
                                                                  : "rejected files: ") +
                                       reload.result) +
          "\n";
  for (const RejectedManifestFile& file : reload.rejected) {
    text += "  rejected " + file.file + ": " + file.reason + "\n";
  }
  text += "queries answered: " + std::to_string(queries.Total()) + "\n";
  // Unlike in JSON, a kind with no nonzero answer is left out of the text entirely, and the
  // answers within a kind are joined with ", ".
  for (int k = 0; k < QueryStatistics::kKinds; ++k) {
    std::string answers;
    for (int a = 0; a < QueryStatistics::kAnswers; ++a) {
      if (queries.counts[k][a] == 0) continue;
      answers += (answers.empty() ? "" : ", ") +
                 std::string(QueryStatistics::AnswerName(static_cast<QueryStatistics::Answer>(a))) + " " +
                 std::to_string(queries.counts[k][a]);
    }
    if (!answers.empty()) {
      text += "  " + std::string(QueryStatistics::KindName(static_cast<QueryStatistics::Kind>(k))) + ": " +
              answers + "\n";
    }
  }
  // The percentiles are in microseconds, shown with one decimal.
  text += "answer time: p50 " + Fixed(queries.PercentileUs(0.5), 1) + " us, p90 " +
          Fixed(queries.PercentileUs(0.9), 1) + " us, p99 " + Fixed(queries.PercentileUs(0.99), 1) + " us";
  return AdminServer::TextAnswer(text);
}

// Lists stored manifests, filtered by exact collection name when a "collection" argument is given.
// Any other argument name rejects the whole request before anything is listed.
std::string PlenarAdministration::Manifests(const Arguments& arguments, bool json) const {
  for (const auto& argument : arguments) {
    if (argument.first != "collection") {
      return AdminServer::ErrorAnswer("unknown argument \"" + argument.first + "\" of \"manifests\"");
    }
  }
  const auto wanted = arguments.find("collection");
  std::vector<ManifestCacheIf::ManifestListing> listing;
  // Manifests are moved out of the temporary listing, since it is not used afterwards.
  for (auto& manifest : sources_.core->GetManifestCacheIf()->ListManifests()) {
    if (wanted == arguments.end() || manifest.collection == wanted->second)
      listing.push_back(std::move(manifest));
  }
  if (json) {
    JsonWriter manifests = JsonWriter::Array();
    for (const auto& manifest : listing) {
      manifests.PushRaw(JsonWriter::Object()
                            .Add("fqn", manifest.fqn)
                            .Add("collection", manifest.collection)
                            .Add("source", manifest.source)
                            .Add("timeStamp", manifest.timeStamp)
                            .Add("digest", manifest.digest)
                            .AddBool("native", manifest.native)
                            .Text());
    }
    // "answer" false when nothing is listed: the tool's exit status says "nothing found" then.
    return JsonWriter::Object()
        .AddBool("ok", true)
        .AddBool("answer", !listing.empty())
        .Raw("manifests", manifests.Text())
        .Text();
  }
  // Minimum widths are the header lengths ("FQN" = 3, "COLLECTION" = 10, "SOURCE" = 6), so the
  // headers always fit.
  std::size_t widths[3] = {3, 10, 6};
  // Each width grows to the longest value, so `widths[i] + 2 - size` below is always at least 2
  // and never underflows.
  for (const auto& manifest : listing) {
    widths[0] = std::max(widths[0], manifest.fqn.size());
    widths[1] = std::max(widths[1], manifest.collection.size());
    widths[2] = std::max(widths[2], manifest.source.size());
  }
  // Pads each of the first three columns to its width plus two spaces. For example, an FQN of 9
  // characters with widths[0] = 12 gets 5 spaces.
  auto row = [&widths](const std::string& fqn, const std::string& collection, const std::string& source,
                       const std::string& timeStamp, const std::string& digest) {
    return fqn + std::string(widths[0] + 2 - fqn.size(), ' ') + collection +
           std::string(widths[1] + 2 - collection.size(), ' ') + source +
           std::string(widths[2] + 2 - source.size(), ' ') + timeStamp + "  " + digest + "\n";
  };
  // The time stamp column is not measured; its header is padded to 20 characters, so DIGEST lines
  // up only with 20-character time stamps.
  std::string text = row("FQN", "COLLECTION", "SOURCE", "TIME STAMP          ", "DIGEST");
  for (const auto& manifest : listing) {
    // An empty source is shown as "-", which the minimum width of 6 already covers.
    text += row(manifest.fqn, manifest.collection, manifest.source.empty() ? "-" : manifest.source,
                manifest.timeStamp, manifest.digest);
  }
  text += std::to_string(listing.size()) + (listing.size() == 1 ? " manifest" : " manifests");
  // The text form is wrapped with the same "answer" flag as the JSON form, so both report an empty
  // listing alike.
  return JsonWriter::Object()
      .AddBool("ok", true)
      .AddBool("answer", !listing.empty())
      .Add("text", text)
      .Text();
}

// Renders the Prometheus text exposition format: a HELP and a TYPE line per metric, followed by
// its samples.
std::string PlenarAdministration::Metrics(bool json) const {
  const QueryStatistics::Snapshot queries = sources_.statistics->Take();
  const std::shared_ptr<ManifestCacheIf> cache = sources_.core->GetManifestCacheIf();
  const auto collections = Collections(*cache);
  const ReloadRecord reload = sources_.core->LastReload();
  const auto peers = sources_.peers ? sources_.peers() : std::vector<PeerFetch>{};
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedSteady_)
          .count();

  std::string text;
  text += "# HELP plenar_queries_total Capability queries answered, by kind and answer.\n";
  text += "# TYPE plenar_queries_total counter\n";
  // Only kind and answer pairs with a nonzero count get a series.
  for (int k = 0; k < QueryStatistics::kKinds; ++k) {
    for (int a = 0; a < QueryStatistics::kAnswers; ++a) {
      if (queries.counts[k][a] == 0) continue;
      text += std::string("plenar_queries_total{kind=\"") +
              QueryStatistics::KindName(static_cast<QueryStatistics::Kind>(k)) + "\",answer=\"" +
              QueryStatistics::AnswerName(static_cast<QueryStatistics::Answer>(a)) + "\"} " +
              std::to_string(queries.counts[k][a]) + "\n";
    }
  }
  text +=
      "# HELP plenar_query_duration_seconds Time from a query read to its answer written (reloads "
      "excluded).\n";
  text += "# TYPE plenar_query_duration_seconds histogram\n";
  // Buckets hold counts per bucket, and the format wants cumulative counts, so they are summed as
  // they are written. For example, per-bucket counts 3, 1, 0 give 3, 4, 4.
  uint64_t cumulative = 0;
  for (std::size_t b = 0; b < QueryStatistics::kBuckets; ++b) {
    cumulative += queries.buckets[b];
    char bound[32];
    // Bounds are in microseconds and written in seconds with %g, so 250 becomes "0.00025". The
    // last bucket has no bound of its own and is "+Inf".
    if (b + 1 < QueryStatistics::kBuckets) {
      std::snprintf(bound, sizeof(bound), "%g",
                    static_cast<double>(QueryStatistics::kBucketBoundsUs[b]) / 1e6);
    } else {
      std::snprintf(bound, sizeof(bound), "+Inf");
    }
    text += std::string("plenar_query_duration_seconds_bucket{le=\"") + bound + "\"} " +
            std::to_string(cumulative) + "\n";
  }
  char sum[32];
  // The sum is in nanoseconds; nine decimals keep every nanosecond, so 1500 ns becomes
  // "0.000001500".
  std::snprintf(sum, sizeof(sum), "%.9f", static_cast<double>(queries.latencySumNs) / 1e9);
  text += std::string("plenar_query_duration_seconds_sum ") + sum + "\n";
  // The count equals the final cumulative value, that is the sum of all buckets.
  text += "plenar_query_duration_seconds_count " + std::to_string(cumulative) + "\n";
  text += "# HELP plenar_manifests Manifests stored, by collection.\n# TYPE plenar_manifests gauge\n";
  // The local collection appears even when it is not stored yet, with 0 manifests.
  for (const auto& collection : collections) {
    text += "plenar_manifests{collection=\"" + collection.name + "\"} " +
            std::to_string(collection.manifests) + "\n";
  }
  text +=
      "# HELP plenar_peer_last_fetch_timestamp_seconds When the last fetch from a peer ended, by result.\n";
  text += "# TYPE plenar_peer_last_fetch_timestamp_seconds gauge\n";
  // Peer times are in seconds since the epoch; a peer never fetched shows 0.
  for (const PeerFetch& peer : peers) {
    text += "plenar_peer_last_fetch_timestamp_seconds{peer=\"" + peer.peer + "\",result=\"" + peer.result +
            "\"} " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(peer.time.time_since_epoch()).count()) +
            "\n";
  }
  text +=
      "# HELP plenar_last_reload_success Whether the last processing of the local collection could read "
      "it and took every file.\n";
  text += "# TYPE plenar_last_reload_success gauge\n";
  text += std::string("plenar_last_reload_success ") + (reload.ok ? "1" : "0") + "\n";
  text +=
      "# HELP plenar_last_reload_timestamp_seconds When the last processing of the local collection ended.\n";
  text += "# TYPE plenar_last_reload_timestamp_seconds gauge\n";
  // A reload that has not run yet has the zero time point and shows 0.
  text += "plenar_last_reload_timestamp_seconds " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(reload.time.time_since_epoch()).count()) +
          "\n";
  text +=
      "# HELP plenar_last_reload_rejected_manifests Files the last processing of the local collection "
      "rejected.\n# TYPE plenar_last_reload_rejected_manifests "
      "gauge\nplenar_last_reload_rejected_manifests " +
      std::to_string(reload.rejected.size()) + "\n";
  // The last reload's rejections form a gauge, while rejections summed over all reloads since
  // start form a counter.
  text +=
      "# HELP plenar_reload_rejected_manifests_total Files rejected by every processing of the local "
      "collection since the start.\n# TYPE plenar_reload_rejected_manifests_total counter\n"
      "plenar_reload_rejected_manifests_total " +
      std::to_string(reload.rejectedTotal) + "\n";
  // Without a provisioning callback, default-constructed statistics are reported.
  const ProvisioningStatistics provisioning =
      sources_.provisioning ? sources_.provisioning() : ProvisioningStatistics{};
  // Writes HELP, TYPE and one sample line; `labels` is inserted verbatim after the name and is
  // empty in every call here.
  const auto metric = [&text](const char* name, const char* type, const char* help, const std::string& labels,
                              uint64_t value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name +
            labels + " " + std::to_string(value) + "\n";
  };
  metric("plenar_database_saves_total", "counter", "Saves of both databases started.", "",
         cache->DatabaseSaves());
  metric("plenar_provisioning_peers", "gauge", "Peers of the exchange kept in memory.", "",
         provisioning.peers);
  metric("plenar_provisioning_peers_forgotten_total", "counter",
         "Peers forgotten to make room for newcomers.", "", provisioning.peersDropped);
  metric("plenar_provisioning_fetches_total", "counter", "Collection fetches started.", "",
         provisioning.fetchesStarted);
  metric("plenar_provisioning_fetches_active", "gauge", "Collection fetches running now.", "",
         provisioning.fetchesActive);
  metric("plenar_provisioning_fetches_peak", "gauge", "Most collection fetches that ran at once.", "",
         provisioning.fetchesPeak);
  // Both reasons are written even when their counts are zero, unlike the query series.
  text +=
      "# HELP plenar_provisioning_announcements_ignored_total Announcements ignored, by reason.\n"
      "# TYPE plenar_provisioning_announcements_ignored_total counter\n";
  text += "plenar_provisioning_announcements_ignored_total{reason=\"own-address\"} " +
          std::to_string(provisioning.ownAddressIgnored) + "\n";
  text += "plenar_provisioning_announcements_ignored_total{reason=\"untrusted\"} " +
          std::to_string(provisioning.untrustedIgnored) + "\n";
  text += "# HELP plenar_uptime_seconds Time since the daemon started.\n# TYPE plenar_uptime_seconds gauge\n";
  text += "plenar_uptime_seconds " + std::to_string(uptime) + "\n";
  // Metrics are text in either format: the exposition format is the data.
  return json ? AdminServer::DataAnswer("metrics", admin_socket::JsonQuote(text))
              : AdminServer::TextAnswer(text);
}

}  // namespace plenar
