// Header of a signed container as the signing side writes it.
#ifndef MOSE_SIGNER_MOSE_HEADER_H
#define MOSE_SIGNER_MOSE_HEADER_H

#include <string>

namespace mose_signer {

// Members of a container header. "alg" is always written (also when empty, so that tests can make a
// header the verifier rejects); "cty", "kid" and "ts" are left out when empty.
struct MoseHeaderFields {
  std::string alg = "ES256";
  std::string cty;
  std::string kid;
  std::string ts;
};

// Compact JSON text of the header, members in the order alg, cty, kid, ts; values JSON-escaped.
std::string BuildHeaderJson(const MoseHeaderFields& fields);

// The current time in UTC as "%Y-%m-%dT%H:%M:%S", the form of a manifest's "ts".
std::string CurrentTimeStamp();

// Whether `text` is a time stamp of exactly the form "%Y-%m-%dT%H:%M:%S" with a valid calendar date.
bool IsValidTimeStamp(const std::string& text);

}  // namespace mose_signer

#endif
