/*
 * Wraps one connection for reading a single frame: ReadNBytes and Read forward to it, append every
 * byte received to recorded_ and set streamEnded_ when a read comes back short, while all other
 * calls pass straight through to the connection.
 */
#include "RecordingCommunicator.h"

#include <utility>

namespace capability_query_if {

RecordingCommunicator::RecordingCommunicator(std::shared_ptr<brimor_socket::StreamCommunicatorIf> connection)
    : connection_(std::move(connection)) {}

std::vector<unsigned char> RecordingCommunicator::ReadNBytes(size_t count) const {
  std::vector<unsigned char> bytes = connection_->ReadNBytes(count);
  // Bytes that arrived before a short read are still recorded, so the caller can report how many
  // came.
  if (bytes.size() < count) {
    streamEnded_ = true;
  }
  recorded_.insert(recorded_.end(), bytes.begin(), bytes.end());
  return bytes;
}

long RecordingCommunicator::Read(unsigned char* buffer, size_t size) const {
  const long count = connection_->Read(buffer, size);
  // A count of zero or less means the stream closed or failed; nothing is recorded then, as the
  // buffer holds no new data.
  if (count <= 0) {
    streamEnded_ = true;
  } else {
    recorded_.insert(recorded_.end(), buffer, buffer + count);
  }
  return count;
}

void RecordingCommunicator::Disconnect() { connection_->Disconnect(); }
long RecordingCommunicator::Write(const unsigned char* data, size_t size) const {
  return connection_->Write(data, size);
}
long RecordingCommunicator::WriteNoWait(const unsigned char* data, size_t size) const {
  return connection_->WriteNoWait(data, size);
}
long RecordingCommunicator::Write(const std::vector<unsigned char>& data) const {
  return connection_->Write(data);
}
int RecordingCommunicator::GetSocketHandle() { return connection_->GetSocketHandle(); }
int RecordingCommunicator::TakeOwnershipOfSocketHandle() {
  return connection_->TakeOwnershipOfSocketHandle();
}
int RecordingCommunicator::Poll(int timeoutMs) { return connection_->Poll(timeoutMs); }
int RecordingCommunicator::GetProcessCredentials(brimor_socket::ucred* credentials) {
  return connection_->GetProcessCredentials(credentials);
}
bool RecordingCommunicator::IsOpen() { return connection_->IsOpen(); }
bool RecordingCommunicator::DropTls() { return connection_->DropTls(); }
std::string RecordingCommunicator::GetAlpnProtocol() { return connection_->GetAlpnProtocol(); }

}  // namespace capability_query_if
