/*
 * Prepares addresses, descriptors and records for the base sockets.
 */
#include "socket/bsd_common.h"

#include <sys/socket.h>

#include "tarnwick/util/gmem.h"

bool bsd_socket_local_address(const TarnAddress* addr, TarnAddress* out) {
  tarn_address_init(out);
  // The family decides, not the address: an unspecified family is replaced by the IPv4 any-address
  // even if other fields are set.
  if (addr == nullptr || addr->s.addr.sa_family == AF_UNSPEC) {
    out->s.ip4.sin_family = AF_INET;
    out->s.ip4.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (addr->s.addr.sa_family != AF_INET && addr->s.addr.sa_family != AF_INET6) return false;
  *out = *addr;
  return true;
}

int bsd_socket_open(int family, int type) {
  return socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool bsd_socket_read_name(int fd, TarnAddress* addr) {
  // Large enough for either an IPv4 or an IPv6 name.
  struct sockaddr_storage name;
  socklen_t len = sizeof(name);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&name), &len) != 0) return false;
  tarn_address_set_from_sockaddr(addr, reinterpret_cast<struct sockaddr*>(&name));
  return true;
}

TarnSocket* bsd_socket_record(int fd, const TarnAddress* addr) {
  // Zeroed memory leaves the batch operations null, which the batch calls take as "use the single
  // one".
  TarnSocket* sock = static_cast<TarnSocket*>(g_malloc0(sizeof(TarnSocket)));
  sock->fileno = fd;
  sock->addr = *addr;
  return sock;
}
