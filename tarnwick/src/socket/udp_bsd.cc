#include "socket/udp_bsd.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "socket/bsd_common.h"
#include "tarnwick/util/gmem.h"

namespace {

const int kSocketBuffer = 1 << 20;

// One segmented send: at most this many datagrams and bytes (the kernel's
// bounds for UDP_SEGMENT).
constexpr unsigned int kMaxSegments = 64;
constexpr unsigned int kMaxSegmentedBytes = 65000;
// Cleared for good once the kernel refuses a segmented send (a device
// without checksum offload): one datagram per message from then on.
std::atomic<bool> segmenting{true};

// Room for a whole TCP window of the tunnel in flight (160 KiB of payload
// takes twice that in kernel buffers): the default size drops such bursts.
// Without the privilege to pass the system's limit the kernel caps the
// request at that limit.
void enlarge_buffers(int fd) {
#ifdef SO_RCVBUFFORCE
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
#endif
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
#ifdef SO_SNDBUFFORCE
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
#endif
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

int udp_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  struct sockaddr_storage source;
  socklen_t source_len = sizeof(source);
  // MSG_TRUNC makes recvfrom report the datagram's real length, so an
  // oversized one is recognised and dropped instead of delivered cut.
  ssize_t n = recvfrom(sock->fileno, buf, len, MSG_TRUNC,
                       reinterpret_cast<struct sockaddr*>(&source), &source_len);
  if (n < 0) {
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  }
  if (static_cast<size_t>(n) > len) return 0;
  if (from != nullptr) tarn_address_set_from_sockaddr(from, reinterpret_cast<struct sockaddr*>(&source));
  return static_cast<int>(n);
}

// The size of the datagrams the kernel joined into this read, 0 when it
// holds one.
unsigned int joined_segment(struct msghdr* header, unsigned int len) {
  for (struct cmsghdr* c = CMSG_FIRSTHDR(header); c != nullptr; c = CMSG_NXTHDR(header, c)) {
    if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
    int size = 0;
    std::memcpy(&size, CMSG_DATA(c), sizeof size);
    return size > 0 && static_cast<unsigned int>(size) < len ? static_cast<unsigned int>(size) : 0;
  }
  return 0;
}

int udp_recv_batch(TarnSocket* sock, TarnInputMessage* messages, unsigned int count) {
  constexpr unsigned int kPerCall = 64;
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(int));
  count = std::min(count, kPerCall);
  struct mmsghdr headers[kPerCall];
  struct iovec pieces[kPerCall];
  struct sockaddr_storage sources[kPerCall];
  alignas(struct cmsghdr) char controls[kPerCall][kControl];
  for (unsigned int i = 0; i < count; ++i) {
    pieces[i].iov_base = messages[i].buf;
    pieces[i].iov_len = messages[i].len;
    headers[i] = mmsghdr{};
    headers[i].msg_hdr.msg_name = &sources[i];
    headers[i].msg_hdr.msg_namelen = sizeof(sources[i]);
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    if (sock->joined) {
      headers[i].msg_hdr.msg_control = controls[i];
      headers[i].msg_hdr.msg_controllen = kControl;
    }
  }
  const int n = recvmmsg(sock->fileno, headers, count, MSG_DONTWAIT, nullptr);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    // A datagram cut to its room is dropped whole, as udp_recv does; so
    // are datagrams joined beyond it.
    const bool cut = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    messages[i].len = cut ? 0 : headers[i].msg_len;
    messages[i].segment = sock->joined && !cut ? joined_segment(&headers[i].msg_hdr, messages[i].len) : 0;
    tarn_address_set_from_sockaddr(&messages[i].from, reinterpret_cast<struct sockaddr*>(&sources[i]));
  }
  return n;
}

bool udp_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  struct sockaddr_storage dest;
  tarn_address_copy_to_sockaddr(to, reinterpret_cast<struct sockaddr*>(&dest));
  ssize_t n = sendto(sock->fileno, buf, len, MSG_NOSIGNAL,
                     reinterpret_cast<struct sockaddr*>(&dest), tarn_address_sockaddr_len(to));
  return n == static_cast<ssize_t>(len);
}

// How many datagrams from first join one segmented send: a run of one size
// (the last may be shorter), within the kernel's bounds and room left.
unsigned int run_length(const TarnOutputMessage* messages, unsigned int first, unsigned int count,
                        unsigned int room) {
  const unsigned int size = messages[first].len;
  unsigned int n = 1;
  unsigned int bytes = size;
  while (size > 0 && n < kMaxSegments && n < room && first + n < count &&
         messages[first + n - 1].len == size && messages[first + n].len > 0 &&
         messages[first + n].len <= size && bytes + messages[first + n].len <= kMaxSegmentedBytes) {
    bytes += messages[first + n].len;
    ++n;
  }
  return n;
}

// Datagrams leave in as few system calls as the kernel allows: runs of one
// size as one segmented message each (the kernel cuts it into the same
// datagrams at far less cost per datagram than a send each), all in one
// sendmmsg.
unsigned int udp_send_batch(TarnSocket* sock, const TarnAddress* to, const TarnOutputMessage* messages,
                            unsigned int count) {
  constexpr unsigned int kPerCall = 64;
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(std::uint16_t));
  struct sockaddr_storage dest;
  tarn_address_copy_to_sockaddr(to, reinterpret_cast<struct sockaddr*>(&dest));
  struct mmsghdr headers[kPerCall];
  struct iovec pieces[kPerCall];
  unsigned int lengths[kPerCall];  // datagrams in each message
  alignas(struct cmsghdr) char controls[kPerCall][kControl];
  unsigned int sent = 0;
  while (sent < count) {
    const bool segments = segmenting.load(std::memory_order_relaxed);
    unsigned int groups = 0;
    unsigned int placed = 0;
    while (placed < kPerCall && sent + placed < count) {
      const unsigned int first = sent + placed;
      const unsigned int n = segments ? run_length(messages, first, count, kPerCall - placed) : 1;
      for (unsigned int i = 0; i < n; ++i) {
        pieces[placed + i].iov_base = const_cast<char*>(messages[first + i].buf);
        pieces[placed + i].iov_len = messages[first + i].len;
      }
      headers[groups] = mmsghdr{};
      struct msghdr& header = headers[groups].msg_hdr;
      header.msg_name = &dest;
      header.msg_namelen = tarn_address_sockaddr_len(to);
      header.msg_iov = &pieces[placed];
      header.msg_iovlen = n;
      if (n > 1) {
        header.msg_control = controls[groups];
        header.msg_controllen = kControl;
        struct cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto size = static_cast<std::uint16_t>(messages[first].len);
        std::memcpy(CMSG_DATA(c), &size, sizeof size);
      }
      lengths[groups++] = n;
      placed += n;
    }
    const int took = sendmmsg(sock->fileno, headers, groups, MSG_NOSIGNAL);
    if (took <= 0) {
      if (lengths[0] > 1 && (errno == EIO || errno == EINVAL)) {
        segmenting.store(false, std::memory_order_relaxed);
        continue;  // the same datagrams again, one per message
      }
      break;
    }
    for (int i = 0; i < took; ++i) sent += lengths[i];
    if (static_cast<unsigned int>(took) < groups) break;
  }
  return sent;
}

bool udp_is_reliable(TarnSocket*) { return false; }

void udp_close(TarnSocket* sock) {
  if (sock->fileno >= 0) close(sock->fileno);
  sock->fileno = -1;
}

}  // namespace

bool tarn_udp_bsd_socket_take_joined(TarnSocket* sock) {
  const int on = 1;
  if (sock == nullptr || sock->recv_batch != udp_recv_batch ||
      setsockopt(sock->fileno, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
    return false;
  }
  sock->joined = true;
  return true;
}

TarnSocket* tarn_udp_bsd_socket_new(const TarnAddress* addr) {
  TarnAddress local;
  if (!bsd_socket_local_address(addr, &local)) return nullptr;
  int fd = bsd_socket_open(local.s.addr.sa_family, SOCK_DGRAM);
  if (fd < 0) return nullptr;
  enlarge_buffers(fd);
  if (bind(fd, &local.s.addr, tarn_address_sockaddr_len(&local)) != 0 ||
      !bsd_socket_read_name(fd, &local)) {
    close(fd);
    return nullptr;
  }
  TarnSocket* sock = bsd_socket_record(fd, &local);
  sock->recv = udp_recv;
  sock->recv_batch = udp_recv_batch;
  sock->send = udp_send;
  sock->send_batch = udp_send_batch;
  sock->is_reliable = udp_is_reliable;
  sock->close = udp_close;
  return sock;
}
