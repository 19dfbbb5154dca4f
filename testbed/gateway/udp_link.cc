#include "udp_link.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

const int kSocketBuffer = 8 << 20;
const size_t kMaxDatagram = 65536;
// One segmented send: at most this many datagrams and bytes.
const size_t kMaxSegments = 64;
const size_t kMaxGroupBytes = 65000;
// Datagrams taken per wake-up: the kernel's receiving TCP acknowledges when
// the splice reads, which happens between wake-ups, so a small batch keeps
// an uploading client's acknowledgements (and its window growth) frequent.
const size_t kReceiveBatch = 16;

}  // namespace

UdpLink::~UdpLink() {
  if (readEvent_) event_free(readEvent_);
  if (fd_ >= 0) close(fd_);
}

bool UdpLink::open(Receiver receiver, std::string* error) {
  receiver_ = std::move(receiver);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("cannot open the datagram socket: ") + strerror(errno);
    return false;
  }
  // Bulk transfers arrive in bursts faster than one loop pass drains them.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
  port_ = ntohs(address.sin_port);
  readEvent_ = event_new(base_, fd_, EV_READ | EV_PERSIST, &UdpLink::onReadable, this);
  return readEvent_ && event_add(readEvent_, nullptr) == 0;
}

void UdpLink::onReadable(evutil_socket_t fd, short, void* arg) {
  UdpLink* self = static_cast<UdpLink*>(arg);
  std::vector<char>& buffers = self->receiveBuffers_;
  buffers.resize(kReceiveBatch * kMaxDatagram);
  mmsghdr messages[kReceiveBatch];
  iovec vectors[kReceiveBatch];
  sockaddr_in from[kReceiveBatch];
  for (size_t i = 0; i < kReceiveBatch; i++) {
    vectors[i] = {buffers.data() + i * kMaxDatagram, kMaxDatagram};
    memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  int n = recvmmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
  self->beginBatch();
  for (int i = 0; i < n; i++) {
    if (messages[i].msg_hdr.msg_namelen == sizeof from[i] && from[i].sin_family == AF_INET) {
      self->peer_ = from[i];
      self->hasPeer_ = true;
    }
    self->receiver_(static_cast<const char*>(vectors[i].iov_base), messages[i].msg_len);
  }
  self->endBatch();
}

void UdpLink::send(const std::string& datagram) {
  if (!hasPeer_) return;
  outbox_.emplace_back(datagram, peer_);
  if (batchDepth_ == 0 || outbox_.size() >= kBatch) flush();
}

void UdpLink::endBatch() {
  if (batchDepth_ > 0 && --batchDepth_ == 0) flush();
}

bool UdpLink::sameGroup(size_t first, size_t next, size_t bytes) const {
  const auto& a = outbox_[first];
  const auto& b = outbox_[next];
  return udpSegments_ && next - first < kMaxSegments && bytes + b.first.size() <= kMaxGroupBytes &&
         b.first.size() <= a.first.size() && outbox_[next - 1].first.size() == a.first.size() &&
         b.second.sin_addr.s_addr == a.second.sin_addr.s_addr && b.second.sin_port == a.second.sin_port;
}

void UdpLink::flush() {
  // Runs of datagrams of one size to one address leave as one send with
  // UDP_SEGMENT: the kernel cuts it into the same datagrams at far less
  // cost per datagram (the last of a run may be shorter).
  struct Group {
    size_t first, count;
    uint16_t size;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < outbox_.size();) {
    size_t j = i + 1, bytes = outbox_[i].first.size();
    while (j < outbox_.size() && sameGroup(i, j, bytes)) bytes += outbox_[j++].first.size();
    groups.push_back(Group{i, j - i, static_cast<uint16_t>(outbox_[i].first.size())});
    i = j;
  }
  std::vector<iovec> vectors(outbox_.size());
  for (size_t i = 0; i < outbox_.size(); i++) vectors[i] = {&outbox_[i].first[0], outbox_[i].first.size()};
  const size_t control = CMSG_SPACE(sizeof(uint16_t));
  std::vector<char> controls(groups.size() * control);
  std::vector<mmsghdr> messages(groups.size());
  for (size_t g = 0; g < groups.size(); g++) {
    msghdr& m = messages[g].msg_hdr;
    memset(&messages[g], 0, sizeof messages[g]);
    m.msg_iov = &vectors[groups[g].first];
    m.msg_iovlen = groups[g].count;
    m.msg_name = &outbox_[groups[g].first].second;
    m.msg_namelen = sizeof(sockaddr_in);
    if (groups[g].count < 2) continue;
    m.msg_control = &controls[g * control];
    m.msg_controllen = control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    memcpy(CMSG_DATA(c), &groups[g].size, sizeof(uint16_t));
  }
  for (size_t sent = 0; sent < groups.size();) {
    handOffs_++;
    int n = sendmmsg(fd_, &messages[sent], static_cast<unsigned>(std::min<size_t>(groups.size() - sent, 1024)), 0);
    if (n <= 0 && groups[sent].count > 1 && udpSegments_ && (errno == EIO || errno == EINVAL)) {
      // No segmentation offload here: every datagram alone from now on.
      udpSegments_ = false;
      std::vector<std::pair<std::string, sockaddr_in>> rest(outbox_.begin() + groups[sent].first, outbox_.end());
      outbox_.swap(rest);
      return flush();
    }
    // A send the socket refuses is lost, as one sendto would lose it.
    sent += n > 0 ? static_cast<size_t>(n) : 1;
  }
  outbox_.clear();
}

}  // namespace gateway
