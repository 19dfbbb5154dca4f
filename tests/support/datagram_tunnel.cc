/*
 * Connects a DatagramTestTunnel to a gateway through a UDP socket on loopback.
 * openTunnelToGateway() turns the gateway's endpoint into settings, and openDatagramTunnel()
 * builds the tunnel and its path and joins them. Incoming datagrams are read by an event on
 * GlobalEnv's event base and passed to the receiver, so nothing arrives unless that loop runs, and
 * the receiver runs on the loop's thread.
 */
#include "support/datagram_tunnel.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/config/GatewayClient.h"
#include "core/runtime/GlobalEnv.h"
#include "support/gateway_datagram.h"

namespace testsupport {

// Returns null on failure; the destructor then closes the socket. The local port is left at 0 for
// the kernel to choose and read back with getsockname. Connecting the socket lets send() go
// without an address and keeps out datagrams from other senders.
std::shared_ptr<UdpDatagramPath> UdpDatagramPath::open(const std::string& host, int port,
                                                       Receiver receiver) {
  std::shared_ptr<UdpDatagramPath> path(new UdpDatagramPath());
  path->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (path->fd_ < 0) return nullptr;
  // Asks for 4 MiB each way to ride out bursts. The kernel may grant less, and the path works with
  // that too.
  int size = 4 << 20;
  setsockopt(path->fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  setsockopt(path->fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &remote.sin_addr) != 1 ||
      bind(path->fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(path->fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    return nullptr;
  }
  socklen_t length = sizeof(local);
  getsockname(path->fd_, reinterpret_cast<sockaddr*>(&local), &length);
  path->localPort_ = ntohs(local.sin_port);
  path->receiver_ = std::move(receiver);
  path->buffers_.reset(new std::uint8_t[kReadBatch * kLargestDatagram]);
  // The event holds a bare pointer and does not keep the path alive; close(), also run by the
  // destructor, removes the event before the object goes.
  path->read_ = event_new(GlobalEnv::getInstance()->getEventBase(), path->fd_, EV_READ | EV_PERSIST,
                          &UdpDatagramPath::onReadable, path.get());
  event_add(path->read_, nullptr);
  return path;
}

UdpDatagramPath::~UdpDatagramPath() { close(); }

void UdpDatagramPath::close() {
  // The event goes before the descriptor, so that the loop never watches a closed one or a reused
  // number. Resetting both members makes a second call harmless.
  if (read_ != nullptr) {
    event_free(read_);
    read_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Never blocks: a full socket buffer gives -1, as a closed path does, and the datagram is not
// counted.
int UdpDatagramPath::send(const std::uint8_t* data, std::size_t length) {
  if (fd_ < 0) return -1;
  ssize_t n = ::send(fd_, data, length, MSG_DONTWAIT);
  if (n >= 0) ++sent_;
  return static_cast<int>(n);
}

// Sends in groups of up to 64, so 150 datagrams go as 64, 64 and 22. It stops at the first group
// not taken whole; the result is the length of the prefix sent, and a caller can go on from there.
std::size_t UdpDatagramPath::sendBatch(const OutgoingDatagram* datagrams, std::size_t count) {
  if (fd_ < 0) return 0;
  constexpr std::size_t kPerCall = 64;
  mmsghdr messages[kPerCall];
  iovec pieces[kPerCall];
  std::size_t sent = 0;
  while (sent < count) {
    const std::size_t n = std::min(kPerCall, count - sent);
    for (std::size_t i = 0; i < n; ++i) {
      pieces[i].iov_base = const_cast<std::uint8_t*>(datagrams[sent + i].data);
      pieces[i].iov_len = datagrams[sent + i].length;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int took = sendmmsg(fd_, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
    if (took <= 0) break;
    sent += static_cast<std::size_t>(took);
    sent_ += static_cast<std::uint64_t>(took);
    if (static_cast<std::size_t>(took) < n) break;
  }
  return sent;
}

// Reads one batch per call, each datagram into its own slice of buffers_. What remains in the
// socket makes the event fire again. On an error n is -1 and the loop is skipped.
void UdpDatagramPath::onReadable(int fd, short, void* arg) {
  auto* path = static_cast<UdpDatagramPath*>(arg);
  mmsghdr messages[kReadBatch];
  iovec pieces[kReadBatch];
  for (std::size_t i = 0; i < kReadBatch; ++i) {
    pieces[i].iov_base = path->buffers_.get() + i * kLargestDatagram;
    pieces[i].iov_len = kLargestDatagram;
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = recvmmsg(fd, messages, kReadBatch, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < n; ++i) {
    // The data lies in a buffer the next read overwrites, so a receiver that needs it later must
    // copy it.
    path->receiver_(static_cast<const std::uint8_t*>(pieces[i].iov_base), messages[i].msg_len);
    ++path->received_;
  }
}

std::shared_ptr<DatagramTestTunnel> openDatagramTunnel(const std::string& host, int port,
                                                       const DatagramTunnelSettings& settings,
                                                       std::shared_ptr<UdpDatagramPath>* pathOut) {
  auto gateway = std::make_shared<GatewayClient>();
  gateway->setVersion(settings.version);
  gateway->atLeastVersion3 = gateway->version.atLeast(3, 0);
  auto tunnel = std::make_shared<DatagramTestTunnel>(nullptr, gateway, nullptr);
  tunnel->setPortRange(settings.portRangeStart, settings.portRangeEnd);
  tunnel->setDeviceType(settings.deviceType);
  in_addr lan{};
  inet_pton(AF_INET, settings.lanAddress.c_str(), &lan);
  tunnel->setLanAddress(lan.s_addr);
  // setPeerKey() gets a pointer without a length, so the size is checked first; with any other
  // size no key is set.
  if (settings.peerKey.size() == 32) {
    tunnel->setPeerKey(reinterpret_cast<const std::uint8_t*>(settings.peerKey.data()));
  }
  // The receiver is kept by the path, so it holds the tunnel weakly: it does not keep the tunnel
  // alive, and datagrams arriving after its end are dropped.
  std::weak_ptr<DatagramTestTunnel> weak = tunnel;
  auto path = UdpDatagramPath::open(host, port, [weak](const std::uint8_t* data, std::size_t length) {
    if (auto t = weak.lock()) t->onDatagram(data, length);
  });
  if (!path) return nullptr;
  tunnel->setDatagramPath(path);
  tunnel->setConnected(true);
  if (pathOut != nullptr) *pathOut = path;
  return tunnel;
}

std::shared_ptr<DatagramTestTunnel> openTunnelToGateway(GatewayDatagram& gateway, const std::string& version,
                                                        std::shared_ptr<UdpDatagramPath>* path) {
  DatagramEndpoint e = gateway.endpoint();
  DatagramTunnelSettings settings;
  settings.version = version;
  settings.peerKey = e.publicKey;
  settings.portRangeStart = e.portRangeStart;
  settings.portRangeEnd = e.portRangeEnd;
  settings.deviceType = e.deviceType;
  settings.lanAddress = e.lanAddress;
  std::shared_ptr<DatagramTestTunnel> tunnel = openDatagramTunnel(e.host, e.port, settings, path);
  // An encrypting tunnel is handed out only once the gateway has accepted its 32-byte public key.
  if (tunnel && tunnel->encrypting() &&
      !gateway.setClientPublicKey(std::string(reinterpret_cast<const char*>(tunnel->publicKey()), 32))) {
    return nullptr;
  }
  return tunnel;
}

}  // namespace testsupport
