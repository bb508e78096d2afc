// Signed fixtures for the daemon tests, made at run time with the development keys: application manifests
// built from a few fields, and the daemon's configuration file.
#ifndef TESTS_PLENAR_SUPPORT_MANIFESTS_H
#define TESTS_PLENAR_SUPPORT_MANIFESTS_H

#include <map>
#include <string>
#include <vector>

namespace plenar_it {

extern const std::string kManifestKid;  // "plenar.dev.k1"
extern const std::string kWebappKid;    // "plenar.dev.webapp"
std::string ManifestKeyPath();          // keys/dev/manifest.key.pem
std::string WebappKeyPath();            // keys/dev/webapp.key.pem

struct Offer {
  std::string name;
  std::string protocol;
  int port;
  std::string security;  // "none", "authentic" or "confidential"
};

struct Use {
  std::string key;  // protocol "#" service, optionally "#" resource
  std::vector<std::string> actions;
};

struct App {
  std::string name;
  std::string domain;
  std::vector<std::string> addresses;
  std::vector<Offer> offers;
  std::vector<Use> uses;

  std::string Fqn() const { return name + "." + domain; }
  // The manifest payload (JSON).
  std::string Json() const;
};

// A container of `payload` signed with the PEM key at `keyPath`, header kid and ts as given. Fails the
// calling test (and returns "") when signing fails.
std::string Sign(const std::string& payload, const std::string& ts = "2024-05-01T10:00:00",
                 const std::string& kid = kManifestKid, const std::string& keyPath = ManifestKeyPath());

// `app`'s manifest signed with the manifest key.
std::string SignedManifest(const App& app, const std::string& ts = "2024-05-01T10:00:00");

// The configuration payload: every key of the configuration with working values, `overrides` replacing
// or adding members (the value text is put into the JSON as written, so strings need their quotes), and
// `omit` leaving members out.
std::string ConfigJson(const std::map<std::string, std::string>& overrides = {},
                       const std::vector<std::string>& omit = {});

}  // namespace plenar_it

#endif
