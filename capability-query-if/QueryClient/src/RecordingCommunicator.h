// Internal to the query client library: a view of a connection that keeps every byte read through it, so
// that the client can tell a closed connection from a malformed answer after the codec has read a frame,
// and can read fields of an answer that the codec does not hand on.
#ifndef QUERY_CLIENT_RECORDING_COMMUNICATOR_H
#define QUERY_CLIENT_RECORDING_COMMUNICATOR_H

#include <memory>
#include <vector>

#include "StreamCommunicatorIf.h"

namespace capability_query_if {

class RecordingCommunicator : public brimor_socket::StreamCommunicatorIf {
 public:
  // REQUIRES: `connection` is not null. Used by one thread at a time.
  explicit RecordingCommunicator(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection);

  // The bytes read so far, in order.
  const std::vector<unsigned char>& Recorded() const { return recorded_; }
  // True once a read delivered fewer bytes than asked for: the peer closed, the read time-out expired or
  // the connection failed.
  bool StreamEnded() const { return streamEnded_; }

  std::vector<unsigned char> ReadNBytes(size_t count) const override;
  long Read(unsigned char* buffer, size_t size) const override;

  // Everything else is passed through unchanged.
  void Disconnect() override;
  long Write(const unsigned char* data, size_t size) const override;
  long Write(const std::vector<unsigned char>& data) const override;
  long WriteNoWait(const unsigned char* data, size_t size) const override;
  int GetSocketHandle() override;
  int TakeOwnershipOfSocketHandle() override;
  int Poll(int timeoutMs) override;
  int GetProcessCredentials(brimor_socket::ucred* credentials) override;
  bool IsOpen() override;
  bool DropTls() override;
  std::string GetAlpnProtocol() override;

 private:
  std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection_;
  // The codec reads through a const reference; recording is bookkeeping, not a change of the stream.
  mutable std::vector<unsigned char> recorded_;
  mutable bool streamEnded_ = false;
};

}  // namespace capability_query_if

#endif
