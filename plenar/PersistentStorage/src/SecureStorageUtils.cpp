/*
 * Keeps each image's SHA-256 in the secure storage and checks loaded bytes against it. SlotOf maps
 * the two cache keys to slots 0 and 1, and the previous digest of a key sits two slots further on.
 * StoreDigest and StorePreviousDigest both write through WriteDigest. CheckDigest tries the
 * current slot first, then the previous one, and turns a failed read of the current slot into 3
 * only when neither slot matched.
 */
#include "SecureStorageUtils.h"

#include <cstdint>

#include "CryptoUtils.h"
#include "DOZLogging.h"
#include "PersistentFileStorageIf.h"
#include "SecStorage.h"

namespace plenar {
namespace secure_storage_utils {
namespace {

using doz_logging::DOZLogEntry;
using doz_logging::DOZLogging;

// All four digest slots are in area 2, and 32 bytes is the SHA-256 length that CalculateDigest is
// asked for.
constexpr uint32_t kDigestArea = 2;
constexpr uint32_t kDigestLength = 32;

// The previous digest of a key lives this many slots after its current one.
constexpr uint32_t kPreviousSlotOffset = 2;

// Any other key leaves `slot` untouched and returns false. The public functions turn that into
// STORAGE_NOT_FOUND before they touch the secure storage.
bool SlotOf(const std::string& key, uint32_t& slot) {
  if (key == "manifest-cache") {
    slot = 0;
  } else if (key == "capability-cache") {
    slot = 1;
  } else {
    return false;
  }
  return true;
}

// Reads the digest in `slot` into `digest`: 0, kShortDigest when the slot holds fewer bytes, otherwise
// the secure storage's error.
constexpr int kShortDigest = -1;
// `digest` must already hold kDigestLength bytes, because the read fills digest.data();
// CheckDigest sizes its buffers that way. `length` comes back as the byte count the slot held, so
// 31 for a cut-short slot gives kShortDigest.
int ReadDigest(uint32_t slot, std::vector<unsigned char>& digest) {
  uint32_t length = kDigestLength;
  const int result = SecStorage_Read(kDigestArea, slot, digest.data(), &length);
  if (result != 0) return result;
  return length == kDigestLength ? 0 : kShortDigest;
}

// A digest of any length but 32 is refused, so that no slot ever holds a digest that ReadDigest
// would later call short.
int WriteDigest(const std::string& key, uint32_t slot, const std::vector<unsigned char>& digest) {
  if (digest.size() != kDigestLength) {
    DOZLogging::LogError(DOZLogEntry("Digest for ")
                         << key << " has " << static_cast<long>(digest.size()) << " bytes, expected 32");
    return STORAGE_ERROR;
  }
  const int result = SecStorage_Write(kDigestArea, slot, digest.data(), kDigestLength);
  if (result != 0) {
    DOZLogging::LogWarning(DOZLogEntry("Secure Storage error: ") << result);
    return STORAGE_ERROR;
  }
  DOZLogging::LogInfo("Digest stored in Secure Storage for " + key + ": digest=" + DigestText(digest));
  return STORAGE_SUCCESS;
}

}  // namespace

// Each byte is split into its high and low nibble, and each nibble indexes the 16 digits. So 0xa0
// gives 'a' then '0', and {0x00, 0x0f, 0xa0, 0xff} becomes "000fa0ff".
std::string DigestText(const std::vector<unsigned char>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

void InitializeSecureStorage() {
  const int result = SecStorage_Init();
  DOZLogging::LogInfo(DOZLogEntry("TEE Secure Storage initialize result: ") << result);
}

void DeinitializeSecureStorage() {
  DOZLogging::LogInfo("Deinitializing TEE Secure Storage");
  SecStorage_Deinit();
}

int StoreDigest(const std::string& key, const std::vector<unsigned char>& digest) {
  DOZLogging::LogInfo("Storing digest to Secure Storage");
  uint32_t slot = 0;
  // An unknown key returns here, before any write. PersistentFileStorage::Store therefore fails
  // for it without writing the image.
  if (!SlotOf(key, slot)) return STORAGE_NOT_FOUND;
  return WriteDigest(key, slot, digest);
}

int StorePreviousDigest(const std::string& key, const std::vector<unsigned char>& digest) {
  uint32_t slot = 0;
  if (!SlotOf(key, slot)) return STORAGE_NOT_FOUND;
  // Slot 0 maps to 2, and slot 1 maps to 3.
  return WriteDigest(key, slot + kPreviousSlotOffset, digest);
}

int CheckDigest(const std::string& key, const std::vector<unsigned char>& data) {
  DOZLogging::LogInfo("Checking database digest against digest in Secure Storage");
  uint32_t slot = 0;
  if (!SlotOf(key, slot)) return STORAGE_NOT_FOUND;
  const std::vector<unsigned char> computed = crypto_utils::CalculateDigest(data, kDigestLength);
  std::vector<unsigned char> stored(kDigestLength, 0);
  // `current` is kept because its kind of failure decides the result when the previous slot does
  // not match either.
  const int current = ReadDigest(slot, stored);
  // A shorter stored digest must not pass because the zeroed rest of the buffer happens to match.
  if (current == 0 && computed == stored) {
    DOZLogging::LogInfo("Securely storaged digest successfully checked for " + key +
                        ": digest=" + DigestText(computed));
    return STORAGE_SUCCESS;
  }
  std::vector<unsigned char> previous(kDigestLength, 0);
  // A save cut short after StorePreviousDigest leaves the old digest here. The old image then
  // still passes even though the current slot already holds the new digest.
  const int before = ReadDigest(slot + kPreviousSlotOffset, previous);
  if (before == 0 && computed == previous) {
    DOZLogging::LogWarning(
        "The last save of " + key +
        " did not complete; the image saved before it is used: digest=" + DigestText(computed));
    return STORAGE_SUCCESS;
  }
  // Only a failed read of the current slot gives 3. A short current digest, or a readable one that
  // differs, counts as damage and gives 5, and the caller then deletes the record.
  if (current != 0 && current != kShortDigest) {
    DOZLogging::LogError(DOZLogEntry("Secure Storage error: ") << current);
    return STORAGE_ERROR;
  }
  DOZLogging::LogWarning("PersistentFilestorage: Digest mismatch for " + key +
                         ": from file=" + DigestText(computed) + ",  from SecStorage=" + DigestText(stored));
  return STORAGE_DIGEST_MISMATCH;
}

}  // namespace secure_storage_utils
}  // namespace plenar
