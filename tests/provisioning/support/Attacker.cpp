/*
 * Runs a Python script inside one computer's namespace on a background thread and lets the test
 * talk to it through a temporary control directory. The constructor writes the manifests as a JSON
 * object, builds one shell line that sends stdout and stderr to an output file, and starts the
 * thread. Tell creates empty files under words/, Output and Lines re-read the output file on every
 * call, and Stop sends "stop" before joining so the destructor never leaves the thread running.
 */
#include "Attacker.h"

#include <fstream>
#include <sstream>

#include "PlenarProcess.h"

namespace provisioning_it {

namespace {

// Backslash-escapes only quote and backslash, e.g. a"b becomes "a\"b".
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// outputPath_ is built from control_.Path(), which works because control_ is declared before
// outputPath_ and so is constructed first.
Attacker::Attacker(const VehicleNetwork& network, const std::string& id, double seconds,
                   const std::string& command, const std::map<std::string, std::string>& manifests)
    : outputPath_(control_.Path() + "/output") {
  std::string json = "{";
  for (const auto& manifest : manifests) {
    // A comma goes before every member but the first, since json is just "{" until then, giving
    // {"x":"...","y":"..."}.
    json += (json.size() > 1 ? "," : "") + JsonString(manifest.first) + ":" + JsonString(manifest.second);
  }
  const std::string manifestFile = control_.WriteFile("manifests.json", json + "}");
  control_.MakeDir("words");
  const std::string line = std::string(PROVISIONING_PYTHON) + " " + PROVISIONING_ATTACKER + " --group " +
                           kGroup + " --udp-port " + std::to_string(kUdpPort) + " --tcp-port " +
                           std::to_string(kTcpPort) + " --control " + control_.Path() + "/words --seconds " +
                           std::to_string(seconds) + " --manifests " + manifestFile + " " + command + " > " +
                           outputPath_ + " 2>&1";
  // status_ is read only after join in Wait, and finished_ is atomic for Finished and WaitForLine;
  // network is held by reference and must outlive the thread.
  thread_ = std::thread([this, &network, id, line] {
    status_ = network.Run(id, line);
    finished_ = true;
  });
}

Attacker::~Attacker() { Stop(); }

void Attacker::Tell(const std::string& word) const { control_.WriteFile("words/" + word, ""); }

std::string Attacker::Output() const {
  std::ifstream in(outputPath_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Attacker::Lines(const std::string& prefix) const {
  std::vector<std::string> lines;
  std::istringstream output(Output());
  for (std::string line; std::getline(output, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

bool Attacker::WaitForLine(const std::string& prefix, std::chrono::seconds timeout) const {
  return plenar_it::WaitUntil(
             [&] {
               // Read once it has ended, so that its last lines count.
               const bool ended = finished_;
               // A line printed at the very end still counts after a timeout or an exit, because
               // the check after WaitUntil reads the file again.
               return !Lines(prefix).empty() || ended;
             },
             timeout) &&
         !Lines(prefix).empty();
}

int Attacker::Wait() {
  if (thread_.joinable()) thread_.join();
  return status_;
}

// Once joined, the script is not told again and status_ is simply returned.
int Attacker::Stop() {
  if (thread_.joinable()) Tell("stop");
  return Wait();
}

}  // namespace provisioning_it
