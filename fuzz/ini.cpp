// The settings-file reader in its three uses (every key with and without white space removal, wanted keys
// with defaults) and the client-side query configuration read through it from its fixed path. The three
// uses must agree on the line count and on the values, and a failed read must leave wanted keys alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "CapabilityQueryConfig.h"
#include "FuzzCheck.h"
#include "IniFileReader.h"
#include "InputFile.h"

using Settings = std::unordered_map<std::string, std::string>;

namespace {

namespace fs = std::filesystem;

const char* const kConfigurationFile = "var/run/doz/config/capability-query-if/capability-query.ini";

// A private BRIMOR_ROOT whose query configuration file is a link to the input file; removed at exit.
class ConfigurationRoot {
 public:
  explicit ConfigurationRoot(const std::string& inputPath) {
    char pattern[] = "/tmp/fuzz-ini-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    root_ = pattern;
    const fs::path link = root_ / kConfigurationFile;
    fs::create_directories(link.parent_path());
    fs::create_symlink(inputPath, link);
    FUZZ_CHECK(setenv("BRIMOR_ROOT", root_.c_str(), 1) == 0);
  }
  ~ConfigurationRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

long ExpectedLineCount(const std::string& text) {
  long lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void ReadSettings(const std::string& path, const std::string& text) {
  ini_file_reader::IniFileReader reader;
  auto all = std::make_shared<Settings>();
  auto allKeepingBlanks = std::make_shared<Settings>();
  const Settings defaults = {{"capability-query-socket-name", "default-name"},
                             {"capability-query-cache-size", ""},
                             {"signed-static-collection-file", "/default"}};
  auto wanted = std::make_shared<Settings>(defaults);

  const long lines = reader.ReadIniFile(path, all);
  FUZZ_CHECK(reader.ReadIniFile(path, allKeepingBlanks, false) == lines);
  FUZZ_CHECK(reader.ReadIniFile(path, wanted, true) == lines);
  if (lines < 0) {
    FUZZ_CHECK(*wanted == defaults);
    return;
  }
  FUZZ_CHECK(lines == ExpectedLineCount(text));
  for (const auto& [key, value] : *wanted) {
    const auto found = all->find(key);
    FUZZ_CHECK(value == (found == all->end() ? defaults.at(key) : found->second));
  }
}

void ReadQueryConfiguration() {
  const capability_query_if::CapabilityQueryConfig config;
  const std::string name = config.GetCapabilityQuerySocketName();
  FUZZ_CHECK(!name.empty() &&
             name.size() <= capability_query_if::CapabilityQueryConfig::MAX_SOCKET_NAME_SIZE);
  FUZZ_CHECK(name.find_first_of("./") == std::string::npos);
  FUZZ_CHECK(config.GetCapabilityQueryCacheSize() <=
             capability_query_if::CapabilityQueryConfig::MAX_CQ_CACHE_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_support::InputFile file;
  static const ConfigurationRoot root(file.Path());
  file.Replace(data, size);
  ReadSettings(file.Path(), std::string(reinterpret_cast<const char*>(data), size));
  ReadQueryConfiguration();
  return 0;
}
