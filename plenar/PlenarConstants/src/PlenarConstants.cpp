/*
 * Defines the daemon-wide constants declared in PlenarConstants.h. The built-in verification keys
 * and key identifiers are copied into vectors and strings, then indexed in one map by identifier.
 * The empty-collection digest is 32 'X' characters, and the admin socket path is built from the
 * run directory. Definitions follow declaration order within this file, so each constant that uses
 * another is initialised after it.
 */
#include "PlenarConstants.h"

#include "BuiltInKeys.h"

namespace plenar {

// Stops the build when the built-in key size differs from MANIFEST_VERIFICATION_KEY_SIZE, so the
// declared size and the key bytes cannot drift apart.
static_assert(built_in_keys::PUBLIC_KEY_SIZE == MANIFEST_VERIFICATION_KEY_SIZE, "P-256 key size");

const std::vector<uint8_t> MANIFEST_VERIFICATION_PUBLIC_KEY(built_in_keys::MANIFEST_PUBLIC_KEY.begin(),
                                                            built_in_keys::MANIFEST_PUBLIC_KEY.end());
const std::vector<uint8_t> MANIFEST_VERIFICATION_WEBAPP_PK(built_in_keys::WEBAPP_PUBLIC_KEY.begin(),
                                                           built_in_keys::WEBAPP_PUBLIC_KEY.end());
const std::string MANIFEST_VERIFICATION_KID = built_in_keys::MANIFEST_KID;
const std::string MANIFEST_VERIFICATION_WEBAPP_KID = built_in_keys::WEBAPP_KID;
// Defined after the vectors and identifiers it copies, since objects in one file are initialised
// top to bottom. With a std::map initializer list, if the two identifiers were equal only the
// first entry would be kept.
const std::map<std::string, std::vector<uint8_t>> MANIFEST_VERIFICATION_KEY_MAP = {
    {MANIFEST_VERIFICATION_KID, MANIFEST_VERIFICATION_PUBLIC_KEY},
    {MANIFEST_VERIFICATION_WEBAPP_KID, MANIFEST_VERIFICATION_WEBAPP_PK},
};

const std::string EMPTY_COLLECTION_DIGEST(32, 'X');
const std::string IN_MEMORY_DB = ":memory:";

const std::string PLENAR_RUN_DIRECTORY = "/var/run/adaptive/doz/vorsk-qelt/plenar";
// Safe only because PLENAR_RUN_DIRECTORY is defined above it in this same file.
const std::string PLENAR_ADMIN_SOCKET = PLENAR_RUN_DIRECTORY + "/admin.sock";
const std::string DEFAULT_CAPABILITY_QUERY_SOCKET_NAME = "PlnrCapabilityQueryIf";

}  // namespace plenar
