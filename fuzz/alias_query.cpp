// Both readers of the alias query socket: the daemon answering requests one after another from a fixed
// alias list, as its query server does, and the client library reading an answer. An answer the daemon
// writes for a request must read back on the client as the domains the list gave.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AliasList.h"
#include "AliasQueryProtocol.h"
#include "AliasQueryProvider.h"
#include "FuzzCheck.h"
#include "InputStream.h"

using fuzz_support::InputStream;
using noment::AliasQueryProtocol;
using noment::AliasQueryProtocolIf;

namespace {

constexpr unsigned int kAny = 0xFFFFFFFFu;
// More requests than any seed holds; a bound keeps an input of many tiny requests fast.
constexpr int kMaxRequests = 256;

std::shared_ptr<noment::AliasList> MakeList() {
  auto list = std::make_shared<noment::AliasList>();
  list->SetDefaultDomain("default.vehicle.example");
  list->AddAlias({-1, 1000, kAny, "infotainment.vehicle.example", false, ""});
  list->AddAlias({4242, 0, kAny, "diagnostics.vehicle.example", false, ""});
  list->AddAlias({7, 7, 7, std::string(255, 'd'), false, ""});
  list->AddAlias({8, 8, 8, std::string(256, 'e'), false, ""});
  return list;
}

// The daemon reads the first request of the input, answers it, and the client reads that answer.
void CheckRoundTrip(noment::AliasList& list, const uint8_t* data, size_t size) {
  AliasQueryProtocol protocol;
  InputStream request(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  FUZZ_CHECK(request.IsReady());
  int pid = 0;
  unsigned int uid = 0;
  unsigned int gid = 0;
  unsigned short requestId = 0;
  if (protocol.ReceiveQueryReq(request.Communicator(), pid, uid, gid, requestId) !=
      AliasQueryProtocolIf::eQueryReqOk) {
    return;
  }
  std::vector<std::string> domains = list.GetDomains(pid, uid, gid);
  FUZZ_CHECK(protocol.WriteQueryRespMsg(request.Communicator(), AliasQueryProtocolIf::eQueryReqOk, requestId,
                                        domains));
  InputStream answer(request.Written(), 0);
  FUZZ_CHECK(answer.IsReady());
  std::vector<std::string> received = {"left over"};
  const AliasQueryProtocolIf::EReceiveResponseRet result =
      protocol.ReceiveResponse(answer.Communicator(), requestId, received);
  FUZZ_CHECK(result == AliasQueryProtocolIf::eResponseOk);
  if (domains.size() == 1 && domains[0].size() > 255) domains.clear();  // answered as "no domain"
  FUZZ_CHECK(received == domains);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<noment::AliasList> list = MakeList();
  InputStream stream(data, size, brimor_socket::StreamCommunicator::kServerReadAheadBytes);
  if (!stream.IsReady()) return 0;

  noment::AliasQueryProvider provider(list, nullptr, std::make_shared<AliasQueryProtocol>(), nullptr);
  for (int i = 0; i < kMaxRequests && provider.HandleAliasQueryReq(stream.Communicator()); ++i) {
    stream.Written();  // the client reads its answers
  }

  // The input as an answer to the request whose ID its third and fourth bytes would carry.
  InputStream answer(data, size, 0);
  FUZZ_CHECK(answer.IsReady());
  const unsigned short requestId = size >= 4 ? static_cast<unsigned short>(data[2] << 8 | data[3]) : 0;
  std::vector<std::string> domains;
  AliasQueryProtocol().ReceiveResponse(answer.Communicator(), requestId, domains);
  FUZZ_CHECK(domains.size() <= 1);

  CheckRoundTrip(*list, data, size);
  return 0;
}
