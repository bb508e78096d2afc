// Program-wide constants of the alias daemon: identity, settings file, run-time directory.
#ifndef NOMENT_NOMENT_CONSTANTS_H
#define NOMENT_NOMENT_CONSTANTS_H

#include "BrimorVersion.h"

namespace noment {

constexpr const char* LOGGING_CONTEXT_ID = "NM";
constexpr const char* NOMENT_VERSION = BRIMOR_VERSION_TEXT;
constexpr const char* LIFECYCLE_COMPONENT_NAME = "noment";

// System paths; every use goes through brimor_root::ResolvePath.
constexpr const char* SETTINGS_FILE = "/data/target/etc/adaptive/brimor/noment/noment.ini";
constexpr const char* RUN_TIME_DIRECTORY = "/var/run/adaptive/doz/vorsk-qelt/noment";
// The administration socket (see nomentctl status).
constexpr const char* ADMIN_SOCKET = "/var/run/adaptive/doz/vorsk-qelt/noment/admin.sock";

constexpr const char* STATIC_COLLECTION_FILE_KEY = "signed-static-collection-file";

constexpr const char* ALIAS_QUERY_CONNECTOR_NAME = "AliasQueryServer";
constexpr const char* DYNAMIC_COLLECTION_CONNECTOR_NAME = "AliasDynamicCollectionServer";

// Wildcard of the 32-bit identity fields: -1 as PID, 4294967295 as UID or GID.
constexpr int ANY_PID = -1;
constexpr unsigned int ANY_ID = 0xFFFFFFFFu;

}  // namespace noment

#endif
