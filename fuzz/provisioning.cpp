// What the manifest daemon reads from the other computers: a digest announcement (one UDP datagram), a
// collection request and a collection reply (TCP, each behind a four-byte big-endian length), read with
// the provisioning codec. A received collection is then taken in as the manifest cache takes it in before
// its digest is compared: every manifest decoded and digested, the collection digest computed. Whatever the
// codec reads, its own encoder must reproduce.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "InputStream.h"
#include "ManifestDigest.h"
#include "ManifestIntake.h"
#include "ProtobufLog.h"
#include "ProtocolHandler.h"
#include "ProvisioningServer.h"
#include "SocketHelper.h"

using plenar::ManifestCacheIf;
using plenar::ProtocolHandler;

namespace {

void ReadAnnouncement(ProtocolHandler& codec, const std::string& bytes) {
  const std::string digest = codec.ParseCollectionAnnounceMsg(bytes);
  if (digest.empty()) return;
  const std::vector<uint8_t> again = codec.CreateCollectionAnnounceMsg(digest);
  FUZZ_CHECK(codec.ParseCollectionAnnounceMsg(std::string(again.begin(), again.end())) == digest);
}

void ReadRequest(ProtocolHandler& codec, const std::string& bytes) {
  const std::string digest = codec.ParseClientRequestMsg(bytes);
  if (digest.empty()) return;
  FUZZ_CHECK(codec.ParseClientRequestMsg(codec.CreateClientRequestMsg(digest)) == digest);
}

void TakeIn(const std::string& digest, const std::vector<ManifestCacheIf::Manifest>& manifests) {
  std::vector<std::string> texts;
  std::vector<std::string> sources;
  for (const ManifestCacheIf::Manifest& manifest : manifests) {
    texts.push_back(manifest.content);
    sources.push_back("");
  }
  std::vector<std::string> digests;
  for (const plenar::ManifestIntake& intake : plenar::ReadIntakes(texts, sources)) {
    FUZZ_CHECK(intake.digest.size() == 2 * plenar::DIGEST_LENGTH);
    digests.push_back(intake.digest);
  }
  const std::string calculated = plenar::CalculateCollectionDigest(digests, plenar::DIGEST_LENGTH);
  FUZZ_CHECK(calculated.size() == 2 * plenar::DIGEST_LENGTH);
  plenar::HexStringToUintVector(digest);
}

void ReadReply(ProtocolHandler& codec, const std::string& bytes) {
  std::vector<ManifestCacheIf::Manifest> manifests;
  const std::string digest = codec.DecomposeManifestCollection(bytes, &manifests);
  if (digest.empty()) return;
  TakeIn(digest, manifests);

  // Sent on as this daemon would offer it: only manifests with a text travel.
  std::vector<ManifestCacheIf::Manifest> offered;
  for (const ManifestCacheIf::Manifest& manifest : manifests) {
    if (!manifest.content.empty()) offered.push_back({"fqn", manifest.content});
  }
  codec.ComposeManifestCollection(digest, offered);
  std::vector<ManifestCacheIf::Manifest> again;
  FUZZ_CHECK(codec.DecomposeManifestCollection(codec.GetManifestCollection(), &again) == digest);
  FUZZ_CHECK(again.size() == offered.size());
  for (std::size_t i = 0; i < again.size(); ++i) FUZZ_CHECK(again[i].content == offered[i].content);
  FUZZ_CHECK(codec.DecomposeManifestCollection(codec.ComposeEmptyManifestCollection(digest), nullptr) ==
             digest);
}

// The input as a TCP stream: a length, then a request (if short enough for one) or a reply.
void ReadFramed(ProtocolHandler& codec, const uint8_t* data, size_t size) {
  fuzz_support::InputStream stream(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  if (!stream.IsReady()) return;
  const uint32_t length = plenar::SocketHelper::ReadMsgLength(stream.Communicator());
  if (length == 0) return;
  const std::vector<uint8_t> payload =
      stream.Communicator()->ReadNBytes(std::min<std::size_t>(length, fuzz_support::InputStream::kMaxBytes));
  const std::string bytes(payload.begin(), payload.end());
  if (length <= plenar::ProvisioningServer::MAX_REQUEST_SIZE) {
    ReadRequest(codec, bytes);
  } else {
    ReadReply(codec, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz_support::SilenceProtobufLog();
  (void)quiet;
  ProtocolHandler codec;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadAnnouncement(codec, bytes);
  ReadRequest(codec, bytes);
  ReadReply(codec, bytes);
  ReadFramed(codec, data, size);
  return 0;
}
