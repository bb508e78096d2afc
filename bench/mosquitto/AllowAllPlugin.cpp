// The benchmark's baseline plugin: every connection and every access check is allowed, through the same
// plugin events the plenar plugin uses, so that both brokers do the same work apart from the decision.
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

namespace {

int Allow(int, void*, void*) { return MOSQ_ERR_SUCCESS; }

}  // namespace

extern "C" {

int mosquitto_plugin_version(int count, const int* versions) {
  for (int i = 0; i < count; ++i) {
    if (versions[i] == 5) return 5;
  }
  return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt*, int) {
  *userdata = identifier;
  if (mosquitto_callback_register(identifier, MOSQ_EVT_BASIC_AUTH, Allow, nullptr, nullptr) !=
          MOSQ_ERR_SUCCESS ||
      mosquitto_callback_register(identifier, MOSQ_EVT_ACL_CHECK, Allow, nullptr, nullptr) !=
          MOSQ_ERR_SUCCESS) {
    return MOSQ_ERR_UNKNOWN;
  }
  return MOSQ_ERR_SUCCESS;
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt*, int) {
  auto* identifier = static_cast<mosquitto_plugin_id_t*>(userdata);
  mosquitto_callback_unregister(identifier, MOSQ_EVT_BASIC_AUTH, Allow, nullptr);
  mosquitto_callback_unregister(identifier, MOSQ_EVT_ACL_CHECK, Allow, nullptr);
  return MOSQ_ERR_SUCCESS;
}

}  // extern "C"
