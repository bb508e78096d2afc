// The platform binding of the lifecycle adapter: execution management for state reports, health
// management for alive indications (configured by the health-management settings file), state management
// for state requests and confirmations.
#ifndef PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_IMPL_H
#define PROCESS_LIFECYCLE_ADAPTER_PROCESS_LIFECYCLE_ADAPTER_API_IMPL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ApplicationClient.h"
#include "ComponentClient.h"
#include "HealthChannel.h"
#include "PhmClient.h"
#include "ProcessLifecycleAdapterApiIf.h"
#include "SupervisionEntity.h"

namespace process_lifecycle_adapter {

class ProcessLifecycleAdapterApiImpl : public ProcessLifecycleAdapterApiIf {
 public:
  ProcessLifecycleAdapterApiImpl() = default;
  // Ends state management first (waiting for a request being delivered), then closes the health channel,
  // the health-management client and the supervision entity.
  ~ProcessLifecycleAdapterApiImpl() override;
  ProcessLifecycleAdapterApiImpl(const ProcessLifecycleAdapterApiImpl&) = delete;
  ProcessLifecycleAdapterApiImpl& operator=(const ProcessLifecycleAdapterApiImpl&) = delete;

  // REQUIRES: called once, before Start and before any other thread uses this object.
  void Initialize(const std::string& name) override;
  void Initialize(const std::string& name, ProcessLifecycleAdapterStateCallbackIf* stateCallback) override;
  // REQUIRES: called on the keep-alive thread, before IAmAlive.
  void Start() override;
  unsigned short GetIAmAliveTime() override;
  // REQUIRES: called on the keep-alive thread.
  void IAmAlive() override;
  void Terminating() override;
  void StateChanged(ProcessState state, unsigned int sequence) override;

  // A state request of state management, on its thread: "kOn" and "kPrepSD" go to the state callback.
  void StateChangeRequested(const ara::stm::ComponentClient& client, unsigned int sequence,
                            const std::string& state);

 private:
  // Reads the health-management settings; true when all of them were read.
  bool ReadConfiguration();
  bool ReadNumber(const std::unordered_map<std::string, std::string>& settings, const std::string& key,
                  uint16_t& value) const;

  ara::exec::ApplicationClient application_client_;
  std::string instance_id_;
  std::unique_ptr<ara::phm::SupervisionEntity> supervision_entity_;
  std::unique_ptr<ara::phm::Phm_client> phm_client_;
  std::unique_ptr<ara::phm::HealthChannel> health_channel_;
  std::mutex component_client_mutex_;
  std::unique_ptr<ara::stm::ComponentClient> component_client_;  // guarded by component_client_mutex_
  uint16_t supervision_cycle_ = 0;
  uint16_t expected_alive_indications_ = 0;
  uint16_t supervision_entity_id_ = 0;
  uint16_t checkpoint_id_ = 0;
  ProcessLifecycleAdapterStateCallbackIf* state_callback_ = nullptr;
  std::string name_;
  bool config_valid_ = false;
};

}  // namespace process_lifecycle_adapter

#endif
