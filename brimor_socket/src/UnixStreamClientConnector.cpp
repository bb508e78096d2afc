#include "UnixStreamClientConnector.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "BrimorRoot.h"
#include "DOZLogging.h"
#include "StreamCommunicator.h"
#include "UnixSocketAddress.h"

namespace brimor_socket {

using doz_logging::DOZLogging;

UnixStreamClientConnector::UnixStreamClientConnector(std::string socketPath, int timeout, std::string name)
    : path_(brimor_root::ResolvePath(socketPath)),
      timeout_(timeout),
      name_(std::move(name)),
      logger_(name_ + "Connector", ": ") {}

std::shared_ptr<StreamCommunicatorIf> UnixStreamClientConnector::EstablishConnection() {
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    DOZLogging::LogError(logger_.SubEntry() << "Socket creation failed");
    return nullptr;
  }
  const sockaddr_un address = MakeUnixSocketAddress(path_);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(handle);
    DOZLogging::LogError(logger_.SubEntry()
                         << "Connecting to UNIX domain socket " << path_ << " failed. errno: " << error);
    return nullptr;
  }
  DOZLogging::LogDebug(logger_.SubEntry() << "Connected to " << path_ << ". Socket: " << handle);
  return std::make_shared<StreamCommunicator>(handle, timeout_, name_ + "Communicator: ");
}

}  // namespace brimor_socket
