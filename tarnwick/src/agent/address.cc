/*
 * Keeps one IPv4 or IPv6 address with its port in overlaid socket structures, and converts it to
 * and from text and the system's sockaddr form. The family field steers the code: the setters fill
 * the matching structure, and the readers branch on it before touching a port or address. A record
 * that is reset but not filled has family AF_UNSPEC, which yields port 0, length 0 and empty text.
 */
#include "tarnwick/address.h"

#include <arpa/inet.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

void tarn_address_init(TarnAddress* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->s.addr.sa_family = AF_UNSPEC;
}

TarnAddress* tarn_address_new(void) {
  TarnAddress* addr = static_cast<TarnAddress*>(calloc(1, sizeof(TarnAddress)));
  if (addr != nullptr) tarn_address_init(addr);
  return addr;
}

TarnAddress* tarn_address_dup(const TarnAddress* addr) {
  TarnAddress* dup = static_cast<TarnAddress*>(malloc(sizeof(TarnAddress)));
  if (dup != nullptr) *dup = *addr;
  return dup;
}

void tarn_address_free(TarnAddress* addr) { free(addr); }

bool tarn_address_set_from_string(TarnAddress* addr, const char* str) {
  struct in_addr a4;
  struct in6_addr a6;
  if (str == nullptr) return false;
  // Parsing goes into locals, so addr keeps its old value when the text is neither form. On
  // success the reset leaves the port 0.
  if (inet_pton(AF_INET, str, &a4) == 1) {
    tarn_address_init(addr);
    addr->s.ip4.sin_family = AF_INET;
    addr->s.ip4.sin_addr = a4;
    return true;
  }
  if (inet_pton(AF_INET6, str, &a6) == 1) {
    tarn_address_init(addr);
    addr->s.ip6.sin6_family = AF_INET6;
    addr->s.ip6.sin6_addr = a6;
    return true;
  }
  return false;
}

void tarn_address_set_from_sockaddr(TarnAddress* addr, const struct sockaddr* sa) {
  // The reset comes before sa is read, so sa must not point into addr. Null or another family
  // leaves addr unset.
  tarn_address_init(addr);
  if (sa == nullptr) return;
  if (sa->sa_family == AF_INET) {
    memcpy(&addr->s.ip4, sa, sizeof(addr->s.ip4));
  } else if (sa->sa_family == AF_INET6) {
    memcpy(&addr->s.ip6, sa, sizeof(addr->s.ip6));
  }
}

// dst needs INET6_ADDRSTRLEN bytes to fit either family; the port is not written.
void tarn_address_to_string(const TarnAddress* addr, char* dst) {
  dst[0] = '\0';
  if (addr->s.addr.sa_family == AF_INET) {
    inet_ntop(AF_INET, &addr->s.ip4.sin_addr, dst, INET_ADDRSTRLEN);
  } else if (addr->s.addr.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &addr->s.ip6.sin6_addr, dst, INET6_ADDRSTRLEN);
  }
}

unsigned int tarn_address_get_port(const TarnAddress* addr) {
  if (addr == nullptr) return 0;
  switch (addr->s.addr.sa_family) {
    case AF_INET:
      return ntohs(addr->s.ip4.sin_port);
    case AF_INET6:
      return ntohs(addr->s.ip6.sin6_port);
    default:
      return 0;
  }
}

// Needs the family set first, since an unset address ignores the port. Only the low 16 bits are
// kept: 65537 becomes 1.
void tarn_address_set_port(TarnAddress* addr, unsigned int port) {
  assert(addr != nullptr);
  switch (addr->s.addr.sa_family) {
    case AF_INET:
      addr->s.ip4.sin_port = htons(static_cast<uint16_t>(port));
      break;
    case AF_INET6:
      addr->s.ip6.sin6_port = htons(static_cast<uint16_t>(port));
      break;
    default:
      break;
  }
}

bool tarn_address_equal(const TarnAddress* a, const TarnAddress* b) {
  if (a->s.addr.sa_family != b->s.addr.sa_family) return false;
  switch (a->s.addr.sa_family) {
    case AF_INET:
      return a->s.ip4.sin_addr.s_addr == b->s.ip4.sin_addr.s_addr &&
             a->s.ip4.sin_port == b->s.ip4.sin_port;
    case AF_INET6:
      // The scope id counts because the same link-local address may exist on two interfaces.
      return memcmp(&a->s.ip6.sin6_addr, &b->s.ip6.sin6_addr, sizeof(struct in6_addr)) == 0 &&
             a->s.ip6.sin6_port == b->s.ip6.sin6_port &&
             a->s.ip6.sin6_scope_id == b->s.ip6.sin6_scope_id;
    default:
      // Two unset addresses are unequal, so an unset one does not even equal itself.
      return false;
  }
}

socklen_t tarn_address_sockaddr_len(const TarnAddress* addr) {
  switch (addr->s.addr.sa_family) {
    case AF_INET:
      return sizeof(struct sockaddr_in);
    case AF_INET6:
      return sizeof(struct sockaddr_in6);
    default:
      return 0;
  }
}

void tarn_address_copy_to_sockaddr(const TarnAddress* addr, struct sockaddr* sa) {
  assert(sa != nullptr);
  // sa needs room for the family's structure; an unset address copies nothing.
  memcpy(sa, &addr->s, tarn_address_sockaddr_len(addr));
}

bool tarn_address_is_valid(const TarnAddress* addr) {
  return addr->s.addr.sa_family == AF_INET || addr->s.addr.sa_family == AF_INET6;
}

bool tarn_address_is_loopback(const TarnAddress* addr) {
  if (addr->s.addr.sa_family == AF_INET)
    return (ntohl(addr->s.ip4.sin_addr.s_addr) >> 24) == 127;
  if (addr->s.addr.sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&addr->s.ip6.sin6_addr);
  return false;
}
