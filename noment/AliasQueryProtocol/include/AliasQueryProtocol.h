// The alias query codec. No per-object state; the request counter is shared by the whole process. Any
// thread may use one object; each connection must be used by one thread at a time.
#ifndef NOMENT_ALIAS_QUERY_PROTOCOL_H
#define NOMENT_ALIAS_QUERY_PROTOCOL_H

#include <atomic>
#include <vector>

#include "AliasQueryProtocolIf.h"

namespace noment {

class AliasQueryProtocol : public AliasQueryProtocolIf {
 public:
  static constexpr unsigned char PROTOCOL_VERSION = 2;
  static constexpr unsigned char QUERY_MESSAGE_TYPE = 1;
  static constexpr unsigned char STATUS_DOMAINS = 0;
  static constexpr unsigned char STATUS_SEVERAL_DOMAINS = 1;
  static constexpr unsigned char STATUS_ERROR = 2;
  static constexpr unsigned char STATUS_NO_DOMAIN = 3;
  static constexpr unsigned char STATUS_UNSUPPORTED_TYPE = 4;

  bool WriteQueryReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                     unsigned short requestId, unsigned int uid, int pid, unsigned int gid) override;
  EReceiveResponseRet ReceiveResponse(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                      unsigned short requestId, std::vector<std::string>& domains) override;
  EReceiveQueryReqRet ReceiveQueryReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                      int& pid, unsigned int& uid, unsigned int& gid,
                                      unsigned short& requestId) override;
  bool WriteQueryRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                         EReceiveQueryReqRet status, unsigned short requestId,
                         std::vector<std::string>& domains) override;
  unsigned short GetRequestId() override;

  static unsigned char GetFirstByteFromUint16(unsigned short value);   // high byte
  static unsigned char GetSecondByteFromUint16(unsigned short value);  // low byte
  // Four big-endian bytes.
  static std::vector<unsigned char> PidToVector(int pid);
  static std::vector<unsigned char> UidToVector(unsigned int uid);
  static std::vector<unsigned char> GidToVector(unsigned int gid);
  // The value of exactly four big-endian bytes; 0 for any other length.
  static int BinaryVectorToPid(const std::vector<unsigned char>& bytes);
  static unsigned int BinaryVectorToUid(const std::vector<unsigned char>& bytes);
  static unsigned int BinaryVectorToGid(const std::vector<unsigned char>& bytes);

 private:
  static std::atomic<unsigned short> mReqId;
};

}  // namespace noment

#endif
