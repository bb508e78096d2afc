// Messages of the alias query socket, both sides. Request (16 bytes): version 2, type 1, request ID
// (2 bytes), PID, UID, GID (4 bytes each), all big-endian. Response: version 2, status, then for status
// 0, 1 and 3 the request ID, and for status 0 the domain count and each domain as length byte and bytes.
#ifndef NOMENT_ALIAS_QUERY_PROTOCOL_IF_H
#define NOMENT_ALIAS_QUERY_PROTOCOL_IF_H

#include <memory>
#include <string>
#include <vector>

#include "StreamCommunicatorIf.h"

namespace noment {

class AliasQueryProtocolIf {
 public:
  // Outcome of reading a request, and what the daemon answers for it.
  enum EReceiveQueryReqRet : unsigned char {
    eQueryReqOk = 0,          // a complete request was read
    eQueryReqIncomplete = 1,  // the connection ended or a field arrived incomplete
    eQueryReqError = 2,       // never produced by the reader; the writer still encodes it
    eQueryReqWrongType = 3,   // the message type is not the query type (answered with status 4)
  };

  // Result of the client-side ReceiveResponse.
  enum EReceiveResponseRet : int {
    eResponseOk = 0,
    eResponseFailed = 1,
    eResponseDaemonError = 2,  // the daemon answered status 1 (several domains) or 2 (error)
  };

  // System path of the server socket (the run-time directory followed by "/aliasquerysocket").
  static const std::string ALIAS_QUERY_SOCKET;

  virtual ~AliasQueryProtocolIf() = default;

  // Client: writes the 16-byte request with one Write (UID before PID here, PID first on the wire).
  // True when all 16 bytes were written.
  virtual bool WriteQueryReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                             unsigned short requestId, unsigned int uid, int pid, unsigned int gid) = 0;
  // Client: reads one response to the request `requestId`; `domains` receives the answer.
  virtual EReceiveResponseRet ReceiveResponse(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator, unsigned short requestId,
      std::vector<std::string>& domains) = 0;
  // Daemon: reads one request. `requestId` is 65535 until the request ID field has arrived.
  virtual EReceiveQueryReqRet ReceiveQueryReq(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator, int& pid, unsigned int& uid,
      unsigned int& gid, unsigned short& requestId) = 0;
  // Daemon: writes the response for reader outcome `status` with one Write; true when all of it went out.
  virtual bool WriteQueryRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                 EReceiveQueryReqRet status, unsigned short requestId,
                                 std::vector<std::string>& domains) = 0;
  // The next request ID of this process: 1, 2, ..., 65535, 0, 1, ...
  virtual unsigned short GetRequestId() = 0;
};

}  // namespace noment

#endif
