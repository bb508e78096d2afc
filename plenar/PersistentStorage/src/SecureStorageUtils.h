// Digests of the stored database images in the TEE secure storage, area 2: slot 0 for "manifest-cache" and
// slot 1 for "capability-cache" hold the digest of the image last saved; slots 2 and 3 hold the digest of
// the image saved before it, so that the image still stored after a save that did not complete is
// recognised. No other key has a slot. Results are the storage result codes of PersistentFileStorageIf.h.
// Thread-safe as far as the secure storage is.
#ifndef PLENAR_PERSISTENT_STORAGE_SECURE_STORAGE_UTILS_H
#define PLENAR_PERSISTENT_STORAGE_SECURE_STORAGE_UTILS_H

#include <string>
#include <vector>

namespace plenar {
namespace secure_storage_utils {

// Opens the secure storage; a failure is only logged (later reads and writes then fail with 3).
void InitializeSecureStorage();
void DeinitializeSecureStorage();

// Writes the 32-byte `digest` into the key's slot: 0, 1 for a key without slot, 3 on a storage error.
int StoreDigest(const std::string& key, const std::vector<unsigned char>& digest);
// The same for the slot of the image saved before.
int StorePreviousDigest(const std::string& key, const std::vector<unsigned char>& digest);

// Compares the SHA-256 of `data` with the digest in the key's slot, then with the previous one: 0 equal to
// either (a warning when only the previous matches), 5 different from both, 1 for a key without slot, 3
// when neither slot can be read and so nothing can be told.
int CheckDigest(const std::string& key, const std::vector<unsigned char>& data);

// The digest as log text: two lower-case hexadecimal digits per byte, as sha256sum prints it.
std::string DigestText(const std::vector<unsigned char>& digest);

}  // namespace secure_storage_utils
}  // namespace plenar

#endif
