// Both readers of the dynamic registration socket: the daemon serving add and delete requests one after
// another into a fresh alias list, as its registration server does, and the client library reading the
// answers. A request the daemon reads completely must be one the client encoder writes the same way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "AliasDynamicCollectionProtocol.h"
#include "AliasList.h"
#include "DynamicCollection.h"
#include "FuzzCheck.h"
#include "InputStream.h"

using fuzz_support::InputStream;
using noment::AliasDynamicCollectionProtocol;
using Protocol = noment::AliasDynamicCollectionProtocolIf;

namespace {

constexpr unsigned int kAny = 0xFFFFFFFFu;
// More requests than any seed holds; a bound keeps an input of many tiny requests fast.
constexpr int kMaxRequests = 256;

// Every peer may register; one static entry that dynamic requests must not replace.
std::shared_ptr<noment::AliasList> MakeList() {
  auto list = std::make_shared<noment::AliasList>();
  list->AddAuthorizedAlias(-1, kAny, kAny);
  list->AddAlias({4242, 0, 0, "diagnostics.vehicle.example", false, ""});
  return list;
}

// What a client may be told: a status the daemon sends (0 to 3; 2 is passed on as sent, though the daemon
// never sends it), or one of the two the reader makes up.
bool IsStatus(Protocol::EAddDeleteAliasRespStatus status) { return status <= Protocol::eAliasNoResponse; }

// The first request of the input, read by the daemon, written again by the client encoder and read again.
void CheckRoundTrip(const uint8_t* data, size_t size) {
  const AliasDynamicCollectionProtocol protocol;
  InputStream request(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  FUZZ_CHECK(request.IsReady());
  const Protocol::ERequestType type = protocol.ReadRequestType(request.Communicator());
  if (type != Protocol::eAddAliasReq && type != Protocol::eDeleteAliasReq) return;
  unsigned int uid = 0;
  int pid = 0;
  unsigned int gid = 0;
  std::string domain;
  if (protocol.ReceiveAddDeleteAliasReq(request.Communicator(), uid, pid, gid, domain) !=
      Protocol::eAliasDone) {
    return;
  }
  FUZZ_CHECK(domain.size() <= 255);
  InputStream encoder(nullptr, 0, 0);
  FUZZ_CHECK(encoder.IsReady());
  FUZZ_CHECK(type == Protocol::eAddAliasReq
                 ? protocol.WriteAddAliasReq(encoder.Communicator(), uid, pid, gid, domain)
                 : protocol.WriteDeleteAliasReq(encoder.Communicator(), uid, pid, gid, domain));
  InputStream again(encoder.Written(), brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  FUZZ_CHECK(again.IsReady());
  FUZZ_CHECK(protocol.ReadRequestType(again.Communicator()) == type);
  unsigned int uid2 = 1;
  int pid2 = 1;
  unsigned int gid2 = 1;
  std::string domain2 = "left over";
  FUZZ_CHECK(protocol.ReceiveAddDeleteAliasReq(again.Communicator(), uid2, pid2, gid2, domain2) ==
             Protocol::eAliasDone);
  FUZZ_CHECK(uid2 == uid && pid2 == pid && gid2 == gid && domain2 == domain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputStream stream(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  if (!stream.IsReady()) return 0;

  const std::shared_ptr<noment::AliasList> list = MakeList();
  noment::DynamicCollection server(list, nullptr, std::make_shared<AliasDynamicCollectionProtocol>(),
                                   nullptr);
  for (int i = 0; i < kMaxRequests && server.HandleDynamicCollectionReq(stream.Communicator()); ++i) {
    stream.Written();  // the client reads its answers
  }

  // The input as the answers to an add request and then a delete request.
  InputStream answers(data, size, 0);
  FUZZ_CHECK(answers.IsReady());
  const AliasDynamicCollectionProtocol protocol;
  FUZZ_CHECK(IsStatus(protocol.ReceiveAddAliasResp(answers.Communicator())));
  FUZZ_CHECK(IsStatus(protocol.ReceiveDeleteAliasResp(answers.Communicator())));

  CheckRoundTrip(data, size);
  return 0;
}
