#include "camera/RtspRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "camera/LanDeviceCamera.h"
#include "tunnel/Tunnel.h"

struct RtspRelay::State {
  RtspRelay::Handlers handlers;
  int listenFd = -1;
};

RtspRelay::RtspRelay(std::shared_ptr<LanDeviceCamera> camera, std::shared_ptr<Tunnel> tunnel, bool low,
                     Handlers handlers)
    : camera_(std::move(camera)),
      tunnel_(std::move(tunnel)),
      low_(low),
      iceMode_(tunnel_ != nullptr && tunnel_->name() == "TunnelViaICE"),
      state_(std::make_shared<State>()) {
  state_->handlers = std::move(handlers);
}

RtspRelay::~RtspRelay() {
  if (state_->listenFd >= 0) close(state_->listenFd);
}

bool RtspRelay::start() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 10) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return false;
  }
  state_->listenFd = fd;
  localPort_ = ntohs(address.sin_port);
  return true;
}

void RtspRelay::stop() { state_->handlers = Handlers(); }

std::string RtspRelay::transportOption() const { return iceMode_ ? "tcp" : "http"; }

std::string RtspRelay::readerUrl() const {
  const bool overHttp = !iceMode_ && camera_->hasNativeRtspOverHttp();
  const std::string path = overHttp ? camera_->getRtspOverHttpPath(low_) : camera_->getStreamPath(low_);
  return "rtsp://localhost:" + std::to_string(localPort_) + "/" + path;
}
