/*
 * Shows which descriptors this process and a child it starts hold, by reading /proc, so that a
 * test can look for a socket's name in the child's list.
 */
#include "support/child_descriptors.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/peer_process.h"

namespace testsupport {

std::string socketName(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // getsockname fails for descriptors that are not sockets, which skips them.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port)
      return std::filesystem::read_symlink(entry.path(), error).string();
  }
  return "";
}

std::string childDescriptors() {
  TempDir dir;
  const std::string listing = dir.path() + "/descriptors";
  // "self" is the ls process here, so the listing shows what it inherited.
  if (runCommand({"ls", "-l", "/proc/self/fd"}, listing) != 0) return "";
  return readFile(listing);
}

}  // namespace testsupport
