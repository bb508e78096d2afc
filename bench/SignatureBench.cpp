// Bare signature checks of 1000 signed manifests (ES256, payloads of about 600 bytes, signed at start with
// the development manifest key): OpenSSL with the key parsed once, as the daemons use it, beside the key
// parsed on every call; and, when the library is installed, the Botan 2 code this project used before,
// copied here as the baseline. Each runs on 1 and on 2 threads that split the containers between them.
// Signatures are decoded beforehand, so only verification is timed. The ratios are printed after the table.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Base64Utils.h"
#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "MoseSigner.h"
#include "PublicKey.h"

#ifdef BRIMOR_BENCH_BOTAN
#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#endif

namespace {

using doz_logging::DOZLogging;

constexpr int CONTAINERS = 1000;
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";

struct SignedContainer {
  std::string text;                // the whole container
  size_t signedLength = 0;         // header "." payload: the text before the second dot
  std::vector<uint8_t> signature;  // 64 bytes r || s
};

// A manifest of about 600 bytes, different for every application.
std::string Payload(int i) {
  const std::string n = std::to_string(i);
  return R"({"Name":"app)" + n + R"(","Version":"2.3.1","DomainName":"zone)" + std::to_string(i / 10) +
         R"(.vehicle.example","IPv6":["fd00::)" + n + R"(","fd00:1::)" + n +
         R"("],"ServerCapabilities":[{"Name":"telemetry)" + n +
         R"(","Protocol":"someip","Port":30501,"Security":"authentic"},{"Name":"status)" + n +
         R"(","Protocol":"tcp","Port":8080,"Security":"confidential"}],"ClientCapabilities":[)"
         R"({"mqtt#position#gps/fix":["subscribe"]},{"mqtt#vehicle#speed":["subscribe","publish"]},)"
         R"({"tcp#diagnostics#":["read","write"]},{"someip#navigation#route":["read"]},)"
         R"({"mqtt#climate#cabin/temperature":["subscribe"]},{"tcp#update#packages":["read"]},)"
         R"({"someip#media#playback":["read","write"]}]})";
}

struct Corpus {
  std::vector<uint8_t> keyDer;
  std::shared_ptr<const crypto_utils::PublicKey> key;
  std::vector<SignedContainer> containers;
  size_t payloadBytes = 0;
};

std::unique_ptr<const Corpus> MakeCorpus() {
  auto corpus = std::make_unique<Corpus>();
  std::ifstream keyFile(kKeyDir + "manifest.pub.der", std::ios::binary);
  corpus->keyDer.assign(std::istreambuf_iterator<char>(keyFile), std::istreambuf_iterator<char>());
  corpus->key = crypto_utils::PublicKey::FromDer(corpus->keyDer);
  const std::unique_ptr<mose_signer::MoseSigner> signer =
      mose_signer::MoseSigner::FromKeyFile(kKeyDir + "manifest.key.pem");
  if (!corpus->key || !signer) {
    return nullptr;
  }
  mose_signer::MoseHeaderFields fields;
  fields.kid = "plenar.dev.k1";
  fields.ts = "2024-05-01T12:00:00";
  for (int i = 0; i < CONTAINERS; ++i) {
    const std::string payload = Payload(i);
    corpus->payloadBytes += payload.size();
    SignedContainer container;
    container.text = signer->Sign(payload, fields);
    container.signedLength = container.text.rfind('.');
    if (container.text.empty() || container.signedLength == std::string::npos) {
      return nullptr;
    }
    container.signature = base64_utils::Base64Utils::Base64DecodeToBinaryVector(
        container.text.substr(container.signedLength + 1));
    corpus->containers.push_back(std::move(container));
  }
  return corpus;
}

// Made once, on first use, outside every timed loop.
const Corpus* TheCorpus() {
  static const std::unique_ptr<const Corpus> corpus(MakeCorpus());
  return corpus.get();
}

// Every iteration checks all containers once, on state.range(0) threads that take equal shares.
template <typename Verify>
void VerifyAll(benchmark::State& state, Verify verify) {
  const Corpus* corpus = TheCorpus();
  if (corpus == nullptr) {
    state.SkipWithError("cannot make the signed containers");
    return;
  }
  const size_t threads = static_cast<size_t>(state.range(0));
  const size_t count = corpus->containers.size();
  for (auto _ : state) {
    std::atomic<int> rejected{0};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (size_t i = count * t / threads; i < count * (t + 1) / threads; ++i) {
          if (!verify(*corpus, corpus->containers[i])) {
            ++rejected;
          }
        }
      });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    if (rejected.load() != 0) {
      state.SkipWithError("a signature did not verify");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_OpenSslKeyParsedOnce(benchmark::State& state) {
  VerifyAll(state, [](const Corpus& corpus, const SignedContainer& c) {
    return crypto_utils::VerifySignature(*corpus.key, c.signature,
                                         std::string_view(c.text).substr(0, c.signedLength));
  });
}
BENCHMARK(BM_OpenSslKeyParsedOnce)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenSslKeyPerCall(benchmark::State& state) {
  VerifyAll(state, [](const Corpus& corpus, const SignedContainer& c) {
    return crypto_utils::VerifySignature(corpus.keyDer, c.signature, c.text, c.signedLength);
  });
}
BENCHMARK(BM_OpenSslKeyPerCall)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef BRIMOR_BENCH_BOTAN
// The verification this project shipped with Botan 2, unchanged: key loaded and verifier built per call.
bool BotanVerifySignature(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& signature,
                          const std::string& message, size_t messageLength) {
  bool valid = false;
  try {
    const std::unique_ptr<Botan::Public_Key> key(Botan::X509::load_key(publicKey));
    Botan::PK_Verifier verifier(*key, "EMSA1(SHA-256)", Botan::IEEE_1363);
    verifier.update(reinterpret_cast<const uint8_t*>(message.data()),
                    std::min(messageLength, message.size()));
    valid = verifier.check_signature(signature);
  } catch (...) {
    DOZLogging::LogError("MOSE Validation Error: Exception when verifying the Signature");
    return false;
  }
  if (!valid) {
    DOZLogging::LogError("MOSE Validation Error: Signature verification FAILED!");
    return false;
  }
  DOZLogging::LogVerbose("Signature Validation success with Botan");
  return true;
}

void BM_BotanKeyPerCall(benchmark::State& state) {
  VerifyAll(state, [](const Corpus& corpus, const SignedContainer& c) {
    return BotanVerifySignature(corpus.keyDer, c.signature, c.text, c.signedLength);
  });
}
BENCHMARK(BM_BotanKeyPerCall)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// Collects the wall time per run and prints the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        // GetAdjustedRealTime is in the benchmark's unit, milliseconds here.
        milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    const Corpus* corpus = TheCorpus();
    if (corpus == nullptr) {
      return;
    }
    std::printf("\nVerifying %zu containers (ES256, %zu-byte payloads on average), wall time in this run:\n",
                corpus->containers.size(), corpus->payloadBytes / corpus->containers.size());
    const char* names[] = {"BM_BotanKeyPerCall", "BM_OpenSslKeyPerCall", "BM_OpenSslKeyParsedOnce"};
    for (const char* name : names) {
      const double one = Find(name, 1);
      const double two = Find(name, 2);
      if (one <= 0) {
        continue;
      }
      std::printf("  %-24s 1 thread %8.2f ms (%5.1f us per signature)", name + 3, one,
                  one * 1000.0 / static_cast<double>(corpus->containers.size()));
      if (two > 0) {
        std::printf(", 2 threads %8.2f ms, 1 thread / 2 threads = %.2f", two, one / two);
      }
      std::printf("\n");
    }
    const double botan = Find("BM_BotanKeyPerCall", 1);
    const double perCall = Find("BM_OpenSslKeyPerCall", 1);
    const double once = Find("BM_OpenSslKeyParsedOnce", 1);
#ifndef BRIMOR_BENCH_BOTAN
    std::printf("  no Botan baseline: the library was not found when the build was configured\n");
#endif
    if (botan > 0 && once > 0) {
      std::printf("  Botan / OpenSSL (key parsed once), 1 thread = %.2f\n", botan / once);
    }
    if (botan > 0 && perCall > 0) {
      std::printf("  Botan / OpenSSL (key parsed per call), 1 thread = %.2f\n", botan / perCall);
    }
    if (perCall > 0 && once > 0) {
      std::printf("  OpenSSL key parsed per call / parsed once, 1 thread = %.2f\n", perCall / once);
    }
  }

 private:
  double Find(const std::string& name, int threads) const {
    const auto found = milliseconds_.find(name + "/" + std::to_string(threads) + "/real_time");
    return found == milliseconds_.end() ? -1 : found->second;
  }

  std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // As the daemons run: info level, so the success record at verbose level is not written.
  unsetenv("BRIMOR_LOG_LEVEL");
  DOZLogging::InitLogging("BNCH", doz_logging::kInfo);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
