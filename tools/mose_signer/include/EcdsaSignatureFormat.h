// Conversion between the two encodings of an ECDSA P-256 signature: the fixed 64 bytes (r then s, 32 bytes
// each, big-endian) that containers carry, and the DER SEQUENCE of two INTEGERs that other tools (for
// example the openssl command line) read and write.
#ifndef MOSE_SIGNER_ECDSA_SIGNATURE_FORMAT_H
#define MOSE_SIGNER_ECDSA_SIGNATURE_FORMAT_H

#include <cstdint>
#include <vector>

namespace mose_signer {

// DER encoding of a 64-byte r || s signature; empty when `raw` is not 64 bytes.
std::vector<uint8_t> RawSignatureToDer(const std::vector<uint8_t>& raw);

// 64-byte r || s of a DER signature; empty when `der` is not exactly one SEQUENCE of two non-negative
// INTEGERs of at most 32 significant bytes each.
std::vector<uint8_t> DerSignatureToRaw(const std::vector<uint8_t>& der);

}  // namespace mose_signer

#endif
