// Messages of the dynamic registration socket, both sides. Request: version 1, type (1 add, 3 delete),
// domain length n (0..255), n domain bytes, PID, UID, GID (4 bytes each, big-endian). Response: type
// (2 add, 4 delete) and status.
#ifndef NOMENT_ALIAS_DYNAMIC_COLLECTION_PROTOCOL_IF_H
#define NOMENT_ALIAS_DYNAMIC_COLLECTION_PROTOCOL_IF_H

#include <memory>
#include <string>

#include "StreamCommunicatorIf.h"

namespace noment {

class AliasDynamicCollectionProtocolIf {
 public:
  // Result of ReadRequestType; never on the wire.
  enum ERequestType : int {
    eAddAliasReq = 0,
    eDeleteAliasReq = 1,
    eWrongProtocolVersion = 2,
    eNoRequest = 4,  // the connection ended before the header arrived, or the type is unknown
  };

  enum EAddDeleteAliasRespStatus : unsigned char {
    eAliasDone = 0,        // added, or the delete request was carried out; request read completely
    eAliasMalformed = 1,   // a field arrived incomplete
    eAliasRefused = 3,     // caller not authorised, or the alias list refused the entry
    eAliasNoData = 4,      // readers only: the connection ended; client: the response has the wrong type
    eAliasNoResponse = 5,  // client only: no or incomplete response, or a status of 4 or more
  };

  // System path of the server socket (the run-time directory followed by "/aliasdynamicifsocket").
  static const std::string ALIAS_DYNAMIC_COLLECTION_SOCKET;

  virtual ~AliasDynamicCollectionProtocolIf() = default;

  // Daemon: reads the version and type bytes of the next request.
  virtual ERequestType ReadRequestType(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const = 0;
  // Client: write an add or delete request with one Write (UID before PID here, PID first on the wire).
  // False, and nothing written, for a domain of 256 bytes or more; otherwise true when all was written.
  virtual bool WriteAddAliasReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                unsigned int uid, int pid, unsigned int gid,
                                const std::string& domain) const = 0;
  virtual bool WriteDeleteAliasReq(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                   unsigned int uid, int pid, unsigned int gid, std::string domain) const = 0;
  // Client: read the response to an add (type 2) or delete (type 4) request.
  virtual EAddDeleteAliasRespStatus ReceiveAddAliasResp(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const = 0;
  virtual EAddDeleteAliasRespStatus ReceiveDeleteAliasResp(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator) const = 0;
  // Daemon: reads the body of a request after its header. Each output is set once its field is complete.
  virtual EAddDeleteAliasRespStatus ReceiveAddDeleteAliasReq(
      std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator, unsigned int& uid, int& pid,
      unsigned int& gid, std::string& domain) const = 0;
  // Daemon: write the two-byte response; true when both bytes were written.
  virtual bool WriteAddAliasRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                    EAddDeleteAliasRespStatus status) const = 0;
  virtual bool WriteDeleteAliasRespMsg(std::shared_ptr<brimor_socket::StreamCommunicatorIf> communicator,
                                       EAddDeleteAliasRespStatus status) const = 0;
};

}  // namespace noment

#endif
