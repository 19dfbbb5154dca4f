#include "socket/udp_bsd.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "socket/bsd_common.h"
#include "tarnwick/util/gmem.h"

namespace {

const int kSocketBuffer = 1 << 20;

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

int udp_recv_batch(TarnSocket* sock, TarnInputMessage* messages, unsigned int count) {
  constexpr unsigned int kPerCall = 64;
  count = std::min(count, kPerCall);
  struct mmsghdr headers[kPerCall];
  struct iovec pieces[kPerCall];
  struct sockaddr_storage sources[kPerCall];
  for (unsigned int i = 0; i < count; ++i) {
    pieces[i].iov_base = messages[i].buf;
    pieces[i].iov_len = messages[i].len;
    headers[i] = mmsghdr{};
    headers[i].msg_hdr.msg_name = &sources[i];
    headers[i].msg_hdr.msg_namelen = sizeof(sources[i]);
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = recvmmsg(sock->fileno, headers, count, MSG_DONTWAIT, nullptr);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    // A datagram cut to its room is dropped whole, as udp_recv does.
    const bool cut = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    messages[i].len = cut ? 0 : headers[i].msg_len;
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

unsigned int udp_send_batch(TarnSocket* sock, const TarnAddress* to, const TarnOutputMessage* messages,
                            unsigned int count) {
  constexpr unsigned int kPerCall = 64;
  struct sockaddr_storage dest;
  tarn_address_copy_to_sockaddr(to, reinterpret_cast<struct sockaddr*>(&dest));
  struct mmsghdr headers[kPerCall];
  struct iovec pieces[kPerCall];
  unsigned int sent = 0;
  while (sent < count) {
    const unsigned int n = std::min(kPerCall, count - sent);
    for (unsigned int i = 0; i < n; ++i) {
      pieces[i].iov_base = const_cast<char*>(messages[sent + i].buf);
      pieces[i].iov_len = messages[sent + i].len;
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &dest;
      headers[i].msg_hdr.msg_namelen = tarn_address_sockaddr_len(to);
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int took = sendmmsg(sock->fileno, headers, n, MSG_NOSIGNAL);
    if (took <= 0) break;
    sent += static_cast<unsigned int>(took);
    if (static_cast<unsigned int>(took) < n) break;
  }
  return sent;
}

bool udp_is_reliable(TarnSocket*) { return false; }

void udp_close(TarnSocket* sock) {
  if (sock->fileno >= 0) close(sock->fileno);
  sock->fileno = -1;
}

}  // namespace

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
