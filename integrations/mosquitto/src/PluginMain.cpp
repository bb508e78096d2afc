// Mosquitto plugin (interface version 5) that lets plenar decide who may use the broker.
//
// Every client is identified by its IPv6 source address, which is put where a question names the domain:
// plenar maps it to the domains registered for that address. A client whose address is not IPv6 (also an
// IPv4 address mapped into IPv6), or whose address plenar does not know, is refused. Each broker check
// becomes one action question with protocol "mqtt" and the broker's own service name
// (plugin_opt_service):
//
//   broker check                               action        resource
//   connection (basic authentication)          connect       -
//   publish (ACL write)                        publish       the message's topic
//   subscribe (ACL subscribe)                  subscribe     the topic filter as written
//   unsubscribe (ACL unsubscribe)              -             always allowed, nothing is asked
//   delivery to a subscriber (ACL read)        subscribe     the message's topic
//
// A topic or filter that plenar denies as text is also allowed when a granted MQTT filter covers it
// (PlenarAuthority.h). The delivery check is why a wildcard subscription receives only the topics its
// manifest grants. No answer (plenar stopped, or late) is a denial. Nothing here throws into the broker,
// which is C.
#include <exception>
#include <memory>
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>
#include <string>
#include <utility>
#include <vector>

#include "PlenarAuthority.h"
#include "PluginOptions.h"

namespace {

using mosquitto_plenar::BrokerCheck;
using mosquitto_plenar::LogLevel;
using mosquitto_plenar::PlenarAuthority;

struct Plugin {
  mosquitto_plugin_id_t* identifier = nullptr;
  std::unique_ptr<PlenarAuthority> authority;
};

void WriteLog(LogLevel level, const std::string& message) {
  int type = MOSQ_LOG_INFO;
  switch (level) {
    case LogLevel::kError:
      type = MOSQ_LOG_ERR;
      break;
    case LogLevel::kWarning:
      type = MOSQ_LOG_WARNING;
      break;
    case LogLevel::kNotice:
      type = MOSQ_LOG_NOTICE;
      break;
    case LogLevel::kInfo:
      type = MOSQ_LOG_INFO;
      break;
    case LogLevel::kDebug:
      type = MOSQ_LOG_DEBUG;
      break;
  }
  mosquitto_log_printf(type, "plenar plugin: %s", message.c_str());
}

int OnBasicAuth(int, void* eventData, void* userData) {
  try {
    const auto* event = static_cast<const mosquitto_evt_basic_auth*>(eventData);
    auto* plugin = static_cast<Plugin*>(userData);
    const bool allowed =
        plugin->authority->IsAllowed(BrokerCheck::kConnect, mosquitto_client_address(event->client),
                                     mosquitto_client_id(event->client), nullptr);
    return allowed ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
  } catch (const std::exception& error) {
    WriteLog(LogLevel::kError, std::string("connection refused after an internal error: ") + error.what());
  } catch (...) {
    WriteLog(LogLevel::kError, "connection refused after an internal error");
  }
  return MOSQ_ERR_AUTH;
}

int OnAclCheck(int, void* eventData, void* userData) {
  try {
    const auto* event = static_cast<const mosquitto_evt_acl_check*>(eventData);
    auto* plugin = static_cast<Plugin*>(userData);
    BrokerCheck check;
    switch (event->access) {
      case MOSQ_ACL_WRITE:
        check = BrokerCheck::kPublish;
        break;
      case MOSQ_ACL_SUBSCRIBE:
        check = BrokerCheck::kSubscribe;
        break;
      case MOSQ_ACL_UNSUBSCRIBE:
        check = BrokerCheck::kUnsubscribe;
        break;
      case MOSQ_ACL_READ:
        check = BrokerCheck::kDeliver;
        break;
      default:
        return MOSQ_ERR_ACL_DENIED;
    }
    const bool allowed = plugin->authority->IsAllowed(check, mosquitto_client_address(event->client),
                                                      mosquitto_client_id(event->client), event->topic);
    return allowed ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ACL_DENIED;
  } catch (const std::exception& error) {
    WriteLog(LogLevel::kError, std::string("access denied after an internal error: ") + error.what());
  } catch (...) {
    WriteLog(LogLevel::kError, "access denied after an internal error");
  }
  return MOSQ_ERR_ACL_DENIED;
}

}  // namespace

extern "C" {

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions) {
  for (int i = 0; i < supported_version_count; ++i) {
    if (supported_versions[i] == 5) {
      return 5;
    }
  }
  return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count) {
  try {
    std::vector<std::pair<std::string, std::string>> settings;
    for (int i = 0; i < option_count; ++i) {
      settings.emplace_back(options[i].key != nullptr ? options[i].key : "",
                            options[i].value != nullptr ? options[i].value : "");
    }
    mosquitto_plenar::AuthorityOptions authorityOptions;
    std::string error;
    if (!mosquitto_plenar::ParsePluginOptions(settings, authorityOptions, error)) {
      WriteLog(LogLevel::kError, error);
      return MOSQ_ERR_INVAL;
    }
    auto plugin = std::make_unique<Plugin>();
    plugin->identifier = identifier;
    plugin->authority = std::make_unique<PlenarAuthority>(authorityOptions, WriteLog);
    if (mosquitto_callback_register(identifier, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr, plugin.get()) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_callback_register(identifier, MOSQ_EVT_ACL_CHECK, OnAclCheck, nullptr, plugin.get()) !=
            MOSQ_ERR_SUCCESS) {
      mosquitto_callback_unregister(identifier, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr);
      WriteLog(LogLevel::kError, "cannot register for the broker's checks");
      return MOSQ_ERR_UNKNOWN;
    }
    WriteLog(LogLevel::kNotice, "asking plenar at " + authorityOptions.socketPath + " for service \"" +
                                    authorityOptions.service + "\", answer cache " +
                                    (authorityOptions.cache ? "on" : "off"));
    *userdata = plugin.release();
    return MOSQ_ERR_SUCCESS;
  } catch (...) {
    WriteLog(LogLevel::kError, "initialisation failed");
    return MOSQ_ERR_UNKNOWN;
  }
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt*, int) {
  std::unique_ptr<Plugin> plugin(static_cast<Plugin*>(userdata));
  if (plugin) {
    try {
      plugin->authority->LogCounters();
    } catch (...) {
      // Only a log line is lost.
    }
    mosquitto_callback_unregister(plugin->identifier, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr);
    mosquitto_callback_unregister(plugin->identifier, MOSQ_EVT_ACL_CHECK, OnAclCheck, nullptr);
  }
  return MOSQ_ERR_SUCCESS;
}

}  // extern "C"
