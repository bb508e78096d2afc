// Constants shared by the components of the manifest daemon.
#ifndef PLENAR_PLENAR_CONSTANTS_H
#define PLENAR_PLENAR_CONSTANTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plenar {

constexpr unsigned int MAX_MANIFEST_SIZE = 1048576;
constexpr std::size_t MANIFEST_VERIFICATION_KEY_SIZE = 91;

extern const std::vector<uint8_t> MANIFEST_VERIFICATION_PUBLIC_KEY;
extern const std::vector<uint8_t> MANIFEST_VERIFICATION_WEBAPP_PK;
extern const std::string MANIFEST_VERIFICATION_KID;
extern const std::string MANIFEST_VERIFICATION_WEBAPP_KID;
// Verification key by the key identifier a manifest names in its "kid" header field.
extern const std::map<std::string, std::vector<uint8_t>> MANIFEST_VERIFICATION_KEY_MAP;

// Digest that stands for a collection without manifests.
extern const std::string EMPTY_COLLECTION_DIGEST;
extern const std::string IN_MEMORY_DB;

// Directory of the daemon's UNIX-domain sockets, before BRIMOR_ROOT is applied.
extern const std::string PLENAR_RUN_DIRECTORY;
// The administration socket (see plenarctl status); a query socket name never holds a ".".
extern const std::string PLENAR_ADMIN_SOCKET;
extern const std::string DEFAULT_CAPABILITY_QUERY_SOCKET_NAME;

}  // namespace plenar

#endif
