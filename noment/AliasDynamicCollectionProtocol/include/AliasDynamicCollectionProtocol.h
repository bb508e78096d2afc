// The dynamic registration codec. Stateless apart from its log prefix: any thread may use one object;
// each connection must be used by one thread at a time.
#ifndef NOMENT_ALIAS_DYNAMIC_COLLECTION_PROTOCOL_H
#define NOMENT_ALIAS_DYNAMIC_COLLECTION_PROTOCOL_H

#include <vector>

#include "AliasDynamicCollectionProtocolIf.h"
#include "DOZSubLogger.h"

namespace noment {

class AliasDynamicCollectionProtocol : public AliasDynamicCollectionProtocolIf {
 public:
  static constexpr unsigned char PROTOCOL_VERSION = 1;
  static constexpr unsigned char ADD_REQUEST_TYPE = 1;
  static constexpr unsigned char ADD_RESPONSE_TYPE = 2;
  static constexpr unsigned char DELETE_REQUEST_TYPE = 3;
  static constexpr unsigned char DELETE_RESPONSE_TYPE = 4;

  AliasDynamicCollectionProtocol();

  ERequestType ReadRequestType(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const override;
  bool WriteAddAliasReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator, unsigned int uid,
                        int pid, unsigned int gid, const std::string& domain) const override;
  bool WriteDeleteAliasReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                           unsigned int uid, int pid, unsigned int gid, std::string domain) const override;
  EAddDeleteAliasRespStatus ReceiveAddAliasResp(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const override;
  EAddDeleteAliasRespStatus ReceiveDeleteAliasResp(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const override;
  EAddDeleteAliasRespStatus ReceiveAddDeleteAliasReq(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator, unsigned int& uid, int& pid,
      unsigned int& gid, std::string& domain) const override;
  bool WriteAddAliasRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                            EAddDeleteAliasRespStatus status) const override;
  bool WriteDeleteAliasRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                               EAddDeleteAliasRespStatus status) const override;

  // Four big-endian bytes.
  static std::vector<unsigned char> PidToVector(int pid);
  static std::vector<unsigned char> UidToVector(unsigned int uid);
  static std::vector<unsigned char> GidToVector(unsigned int gid);
  // The value of the first four bytes (big-endian); 0 when fewer are given.
  static int BinaryVectorToPid(const std::vector<unsigned char>& bytes);
  static unsigned int BinaryVectorToUid(const std::vector<unsigned char>& bytes);
  static unsigned int BinaryVectorToGid(const std::vector<unsigned char>& bytes);

 private:
  bool WriteRequest(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator,
                    unsigned char type, unsigned int uid, int pid, unsigned int gid,
                    const std::string& domain) const;
  EAddDeleteAliasRespStatus ReceiveResponse(
      const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator,
      unsigned char expectedType) const;
  bool WriteResponse(const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator,
                     unsigned char type, EAddDeleteAliasRespStatus status) const;
  // Reads a four-byte number field: eAliasDone with `value` set, eAliasNoData when nothing arrived,
  // eAliasMalformed (logged with `missing`) when it arrived in part.
  EAddDeleteAliasRespStatus ReadNumberField(
      const std::shared_ptr<brimor_socket::StreamCommunicatorIf>& communicator, const char* missing,
      unsigned int& value) const;

  const doz_logging::DOZSubLogger logger_;  // "AliasDynamicCollectionProtocol: "
};

}  // namespace noment

#endif
