/*
 * Turns a --keys value into a map from key identifier to DER public key. ReadKeys splits the list
 * on commas and hands each non-empty item to AddItem, which tells the KID=FILE, directory and
 * single-file forms apart. Each form ends in AddKey, which reads the file through ReadKeyFile and
 * refuses an identifier already in the map. KidOfFile derives an identifier from a file name, with
 * renaming and skipping only for files found in a directory. The first failure stops the whole
 * list and leaves its message in `error`, while keys added before it stay in the map.
 */
#include "KeyFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "PlenarConstants.h"

namespace plenarctl {

namespace {

namespace fs = std::filesystem;

// Deleters that let unique_ptr free the OpenSSL key and memory BIO on every return path of
// ReadKeyFile.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The DER form of the P-256 public key in the file at `path`, DER or PEM.
bool ReadKeyFile(const std::string& path, std::vector<uint8_t>& der, std::string& error) {
  // The whole file is read at once; a file that cannot be opened leaves the stream failed and is
  // reported below, while an empty file reads as empty content and then fails as no key.
  std::ifstream file(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    error = "cannot read the key file " + path;
    return false;
  }
  Pkey key;
  // rfind at position 0 only tests whether the content starts with the PEM armor; any other
  // content is parsed as DER.
  if (content.rfind("-----BEGIN", 0) == 0) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // A BIO that cannot be made leaves the key null, which is reported as no key below.
    key.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  } else {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data());
    key.reset(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(content.size())));
  }
  // Only an EC key of 256 bits is accepted; anything else, including a failed parse, gets the same
  // message.
  if (!key || !EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_bits(key.get()) != 256) {
    error = "the key file " + path + " holds no P-256 public key (DER or PEM)";
    return false;
  }
  // With `out` null, i2d_PUBKEY allocates the DER itself; it is copied into `der` and then freed
  // with OPENSSL_free.
  unsigned char* out = nullptr;
  const int size = i2d_PUBKEY(key.get(), &out);
  if (size <= 0) {
    error = "the key file " + path + " holds no P-256 public key (DER or PEM)";
    return false;
  }
  der.assign(out, out + size);
  OPENSSL_free(out);
  return true;
}

// The key identifier a key file's name stands for; "" for a file that is no public key file.
std::string KidOfFile(const std::string& name, bool inDirectory) {
  std::string stem;
  // Both suffixes are tried on the name; "a.pub.pem" gives the stem "a", and a name with neither
  // suffix keeps the stem empty.
  for (const char* suffix : {".pub.der", ".pub.pem"}) {
    if (EndsWith(name, suffix)) stem = name.substr(0, name.size() - std::string(suffix).size());
  }
  // Renaming and skipping apply only inside a directory, so manifest.pub.der given alone stands
  // for the identifier "manifest".
  if (stem.empty() || !inDirectory) return stem;
  if (stem == "manifest") return plenar::MANIFEST_VERIFICATION_KID;
  if (stem == "webapp") return plenar::MANIFEST_VERIFICATION_WEBAPP_KID;
  return stem == "alias-collection" ? "" : stem;
}

bool AddKey(const std::string& kid, const std::string& path, KeyMap& keys, std::string& error) {
  std::vector<uint8_t> der;
  if (!ReadKeyFile(path, der, error)) return false;
  // The map is shared by all items of the list, so a second key for one identifier is refused even
  // when it comes from another item.
  if (!keys.emplace(kid, der).second) {
    error = "--keys names the key identifier \"" + kid + "\" twice";
    return false;
  }
  return true;
}

bool AddItem(const std::string& item, KeyMap& keys, std::string& error) {
  const std::size_t equals = item.find('=');
  if (equals != std::string::npos) {
    // An "=" first or last means an empty identifier or file, as in "=k.pem" or "kid=".
    if (equals == 0 || equals + 1 == item.size()) {
      error = "--keys item \"" + item + "\" is not KID=FILE";
      return false;
    }
    return AddKey(item.substr(0, equals), item.substr(equals + 1), keys, error);
  }
  // The error_code overloads keep filesystem failures from throwing; an item that is not a
  // directory falls through to the single-file form.
  std::error_code failure;
  if (fs::is_directory(item, failure)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(item, failure)) files.push_back(entry.path());
    if (failure) {
      error = "cannot read the key directory " + item + ": " + failure.message();
      return false;
    }
    // Sorting fixes the order in which files are read, and so which file's failure or duplicate is
    // reported first.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string kid = KidOfFile(file.filename().string(), true);
      // Files whose names give no identifier, such as alias-collection.pub.der or other files, are
      // skipped without a message.
      if (!kid.empty() && !AddKey(kid, file.string(), keys, error)) return false;
    }
    return true;
  }
  // Only the file name counts: "dir/x.pub.der" stands for the identifier "x".
  const std::string kid = KidOfFile(fs::path(item).filename().string(), false);
  if (kid.empty()) {
    error = "--keys item \"" + item +
            "\" is neither KID=FILE, a KID.pub.der or KID.pub.pem file, nor a directory";
    return false;
  }
  return AddKey(kid, item, keys, error);
}

}  // namespace

bool ReadKeys(const std::string& list, KeyMap& keys, std::string& error) {
  keys.clear();
  std::size_t start = 0;
  // The "<=" bound visits the empty piece after a trailing comma; "a,,b," gives "a", "", "b", "",
  // and the empty pieces are skipped.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    if (!item.empty() && !AddItem(item, keys, error)) return false;
    start = end + 1;
  }
  // A list of only commas, or of directories without key files, ends here.
  if (keys.empty()) {
    error = "--keys \"" + list + "\" names no public key file";
    return false;
  }
  return true;
}

}  // namespace plenarctl
