/*
 * Binds the adapter to the platform. Execution management receives the running and terminating
 * reports. Health management receives alive checkpoints, configured from the "/etc/<name>-phm.ini"
 * settings file. State management delivers requests, which are mapped to ProcessState and passed
 * to the daemon's state callback, and takes back confirmations. Initialize must come first: it
 * reads the settings that Start and GetIAmAliveTime depend on, and it makes the component client
 * through which StateChanged confirms. component_client_mutex_ guards only that client, which is
 * shared by the state-management thread, the confirming thread and the destructor.
 */
#include "ProcessLifecycleAdapterApiImpl.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>
#include <unordered_map>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "IniFileReader.h"

namespace process_lifecycle_adapter {
namespace {

using doz_logging::DOZLogging;

// A function-local static, built on first use; C++ guarantees its construction runs once even with
// concurrent callers.
const doz_logging::DOZSubLogger& Logger() {
  static const doz_logging::DOZSubLogger logger("ProcessLifecycleAdapter");
  return logger;
}

constexpr const char* kInstanceId = "instance-id";
constexpr const char* kSupervisionEntityId = "supervision-entity-id";
constexpr const char* kCheckpointId = "checkpoint-id";
constexpr const char* kSupervisionCycle = "supervision-cycle";
constexpr const char* kExpectedAliveIndications = "expected-alive-indications";

}  // namespace

ProcessLifecycleAdapterApiImpl::~ProcessLifecycleAdapterApiImpl() {
  // Destroyed outside the lock: its thread may be waiting for the lock in StateChanged.
  std::unique_ptr<ara::stm::ComponentClient> client;
  {
    std::lock_guard<std::mutex> lock(component_client_mutex_);
    // After the move component_client_ is null, so a StateChanged that gets the lock later logs
    // "uninitialized" and returns instead of using a dying client.
    client = std::move(component_client_);
  }
}

void ProcessLifecycleAdapterApiImpl::Initialize(const std::string& name) {
  DOZLogging::LogInfo(
      Logger().SubLog("ProcessLifecycleAdapterApiImpl::Initialize, ReportApplicationState kRunning"));
  // A failed running report is only logged; the settings are still read, and initialisation goes
  // on.
  if (application_client_.ReportApplicationState(ara::exec::ApplicationState::kRunning) !=
      ara::exec::ApplicationReturnType::kSuccess) {
    DOZLogging::LogError(Logger().SubLog("ReportApplicationState to kRunning failed."));
  }
  name_ = name;
  // Start decides on this flag alone whether health-management objects are made.
  config_valid_ = ReadConfiguration();
}

void ProcessLifecycleAdapterApiImpl::Initialize(const std::string& name,
                                                ProcessLifecycleAdapterStateCallbackIf* stateCallback) {
  // Settings and the running report come first, and the callback is stored next. A request
  // delivered as soon as the client exists then already finds its callback.
  Initialize(name);
  state_callback_ = stateCallback;
  // Held while the client is made: a request delivered at once must find the client in place to confirm.
  std::lock_guard<std::mutex> lock(component_client_mutex_);
  // Only std::runtime_error is caught. In that case component_client_ stays null, and every later
  // StateChanged logs and returns.
  try {
    component_client_ = ara::stm::createComponentClient(
        name, [this](const ara::stm::ComponentClient& client, unsigned int sequence,
                     const std::string& state) { StateChangeRequested(client, sequence, state); });
  } catch (const std::runtime_error& error) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "ProcessLifecycleAdapterApiImpl::Initialize could not create ComponentClient: "
                         << error.what());
  }
}

bool ProcessLifecycleAdapterApiImpl::ReadConfiguration() {
  const std::string path = brimor_root::ResolvePath("/etc/" + name_ + "-phm.ini");
  DOZLogging::LogInfo(Logger().SubEntry() << "Config path " << path);
  // The health settings are optional: without them the daemon runs, only without alive indications.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    DOZLogging::LogInfo(Logger().SubEntry()
                        << "No health settings file " << path << "; no alive indications are sent");
    return false;
  }
  // Wanted-keys mode: only these keys are taken from the file.
  auto settings = std::make_shared<std::unordered_map<std::string, std::string>>();
  // Each wanted key starts as an empty string, so a key the file lacks is seen below as empty.
  for (const char* key :
       {kInstanceId, kSupervisionEntityId, kCheckpointId, kSupervisionCycle, kExpectedAliveIndications}) {
    (*settings)[key] = "";
  }
  ini_file_reader::IniFileReader().ReadIniFile(path, settings);

  instance_id_ = (*settings)[kInstanceId];
  if (instance_id_.empty()) {
    DOZLogging::LogWarning(Logger().SubEntry() << "Configuration parameter \"" << kInstanceId
                                               << "\" not found from INI file for component " << name_);
    return false;
  }
  // The && chain stops at the first missing or invalid number and leaves later fields unchanged.
  // Cycle and expected-indications are read last, so on a first Initialize a failure leaves one of
  // them 0. For example, expected "two" leaves expected_alive_indications_ at 0, and
  // GetIAmAliveTime then returns 0.
  return ReadNumber(*settings, kSupervisionEntityId, supervision_entity_id_) &&
         ReadNumber(*settings, kCheckpointId, checkpoint_id_) &&
         ReadNumber(*settings, kSupervisionCycle, supervision_cycle_) &&
         ReadNumber(*settings, kExpectedAliveIndications, expected_alive_indications_);
}

// Accepts a base-10 whole string in 0..65535. "+10" becomes 10. "10 " fails at *end, "-1" and
// "70000" fail the range check, and an empty value fails at the lookup.
bool ProcessLifecycleAdapterApiImpl::ReadNumber(const std::unordered_map<std::string, std::string>& settings,
                                                const std::string& key, uint16_t& value) const {
  const auto found = settings.find(key);
  if (found == settings.end() || found->second.empty()) {
    DOZLogging::LogWarning(Logger().SubEntry() << "Configuration parameter \"" << key
                                               << "\" not found from INI file for component " << name_);
    return false;
  }
  const char* text = found->second.c_str();
  char* end = nullptr;
  // errno is cleared so that ERANGE below can only come from this strtol call.
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  // No digits at all, as in "two": rejected without the warning the other rejections log.
  if (end == text) return false;  // not a number at all
  if (*end != '\0' || errno == ERANGE || number < 0 || number > 65535) {
    DOZLogging::LogWarning(Logger().SubEntry() << "Configuration parameter \"" << key
                                               << "\" was invalid for component " << name_);
    return false;
  }
  value = static_cast<uint16_t>(number);
  return true;
}

void ProcessLifecycleAdapterApiImpl::Start() {
  DOZLogging::LogDebug(Logger().SubLog("ProcessLifecycleAdapterApiImpl::Start"));
  if (!config_valid_) {
    DOZLogging::LogError(Logger().SubEntry()
                         << "ProcessLifecycleAdapter::Reading application configuration failed for "
                         << name_);
    // Zeroing the cycle makes GetIAmAliveTime return 0 from now on. No supervision entity is made,
    // so every IAmAlive logs an error.
    supervision_cycle_ = 0;
    return;
  }
  DOZLogging::LogDebug(Logger().SubEntry() << "Create Phm_client " << instance_id_);
  // The Phm_client is made first because the supervision entity and the health channel are built
  // on it by reference.
  phm_client_ = std::make_unique<ara::phm::Phm_client>(instance_id_);
  supervision_entity_ = std::make_unique<ara::phm::SupervisionEntity>(*phm_client_);
  health_channel_ = std::make_unique<ara::phm::HealthChannel>(*phm_client_);
}

unsigned short ProcessLifecycleAdapterApiImpl::GetIAmAliveTime() {
  // The zero checks avoid dividing by zero. Integer division truncates: cycle 11 with 3
  // indications gives 3, meaning 300 ms. Cycle 1 with 2 indications gives 0, so no indications are
  // sent although both values are non-zero.
  if (supervision_cycle_ == 0 || expected_alive_indications_ == 0) return 0;
  return static_cast<unsigned short>(supervision_cycle_ / expected_alive_indications_);
}

void ProcessLifecycleAdapterApiImpl::IAmAlive() {
  if (!supervision_entity_) {
    DOZLogging::LogError(Logger().SubLog("IAmAlive called, the mSupervisionEntity has not been created"));
    return;
  }
  DOZLogging::LogVerbose(
      Logger().SubEntry()
      << "ProcessLifecycleAdapterApiImpl::IAmAlive, call CheckpointReached, supervision id="
      << supervision_entity_id_ << ", checkpoint id=" << checkpoint_id_);
  // A std::runtime_error from the checkpoint is logged at debug level only, so the keep-alive loop
  // keeps running.
  try {
    supervision_entity_->CheckpointReached(supervision_entity_id_, checkpoint_id_);
  } catch (const std::runtime_error& error) {
    DOZLogging::LogDebug(Logger().SubEntry()
                         << "ProcessLifecycleAdapterApiImpl::IAmAlive, CheckpointReached exception: "
                         << error.what());
  }
}

void ProcessLifecycleAdapterApiImpl::Terminating() {
  DOZLogging::LogDebug(
      Logger().SubLog("ProcessLifecycleAdapterApiImpl::Terminating, ReportApplicationState kTerminating"));
  // As with the running report, failure is logged and nothing else changes.
  if (application_client_.ReportApplicationState(ara::exec::ApplicationState::kTerminating) !=
      ara::exec::ApplicationReturnType::kSuccess) {
    DOZLogging::LogError(Logger().SubLog("ReportApplicationState to kTerminating failed."));
  }
}

// Runs on the state-management thread. The client argument is ignored, and confirmations go
// through component_client_.
void ProcessLifecycleAdapterApiImpl::StateChangeRequested(const ara::stm::ComponentClient& /*client*/,
                                                          unsigned int sequence, const std::string& state) {
  ProcessState requested;
  // Names are compared whole and case-sensitively: "kon", "kOn " and "" are all rejected.
  if (state == "kOn") {
    requested = ProcessState::kOn;
  } else if (state == "kPrepSD") {
    requested = ProcessState::kPrepSD;
  } else {
    DOZLogging::LogError(Logger().SubEntry()
                         << "ProcessLifecycleAdapterApiImpl::StateChangeRequested, Invalid state requested: "
                         << state);
    return;
  }
  DOZLogging::LogInfo(Logger().SubEntry()
                      << "ProcessLifecycleAdapterApiImpl::StateChangeRequested new state: " << state);
  // With no state callback, an accepted request is logged and then dropped, so no confirmation
  // follows from the daemon.
  if (state_callback_ != nullptr) {
    state_callback_->ProcessLifecycleAdapterEnterState(requested, sequence);
  }
}

void ProcessLifecycleAdapterApiImpl::StateChanged(ProcessState state, unsigned int sequence) {
  const int number = static_cast<int>(state);
  DOZLogging::LogInfo(Logger().SubEntry()
                      << "ProcessLifecycleAdapterApiImpl::StateChanged: " << number << " seq: " << sequence);
  // Maps back to exactly the names StateChangeRequested accepts. A ProcessState cast from any
  // other int is rejected here.
  const char* name = nullptr;
  if (state == ProcessState::kOn) {
    name = "kOn";
  } else if (state == ProcessState::kPrepSD) {
    name = "kPrepSD";
  } else {
    DOZLogging::LogError(Logger().SubEntry()
                         << "ProcessLifecycleAdapterApiImpl::StateChanged: Invalid state: " << number);
    return;
  }
  // The lock is held across the confirmation, so the destructor cannot take and destroy the client
  // while it is in use.
  std::lock_guard<std::mutex> lock(component_client_mutex_);
  if (!component_client_) {
    DOZLogging::LogError(
        Logger().SubLog("ProcessLifecycleAdapterApiImpl::StateChanged: Component Client uninitialized, "
                        "cannot notify new state"));
    return;
  }
  component_client_->ConfirmComponentState(sequence, name, 0);
}

}  // namespace process_lifecycle_adapter
