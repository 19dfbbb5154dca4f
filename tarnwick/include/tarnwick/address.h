// TarnAddress: the library's IPv4/IPv6 transport address, a union of the
// platform's socket-address records. The family field tells which member is
// valid; the port is kept in network byte order as the socket layer wants it.
// A cleared address has family AF_UNSPEC and is not an IP address.
#ifndef TARNWICK_ADDRESS_H_
#define TARNWICK_ADDRESS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

typedef struct _TarnAddress TarnAddress;

struct _TarnAddress {
  union {
    struct sockaddr addr;
    struct sockaddr_in ip4;
    struct sockaddr_in6 ip6;
  } s;
};

// Text buffer sizes for tarn_address_to_string (terminator included).
#define TARN_ADDRESS_STRING_LEN INET6_ADDRSTRLEN

void tarn_address_init(TarnAddress* addr);
TarnAddress* tarn_address_new(void);
TarnAddress* tarn_address_dup(const TarnAddress* addr);
void tarn_address_free(TarnAddress* addr);

// Parses an IPv4 text, else an IPv6 text; port 0. FALSE (address left as it
// was) when neither parses.
bool tarn_address_set_from_string(TarnAddress* addr, const char* str);
// Copies an IPv4 or IPv6 socket address; other families clear the address.
void tarn_address_set_from_sockaddr(TarnAddress* addr, const struct sockaddr* sa);
// Writes the address without port; dst holds at least 16 bytes for IPv4 and
// TARN_ADDRESS_STRING_LEN for IPv6. An address of no IP family gives "".
void tarn_address_to_string(const TarnAddress* addr, char* dst);

// Host-order port; 0 for a null address or one of no IP family.
unsigned int tarn_address_get_port(const TarnAddress* addr);
void tarn_address_set_port(TarnAddress* addr, unsigned int port);

// Same family and, IPv4: address and port; IPv6: address, port and scope id.
bool tarn_address_equal(const TarnAddress* a, const TarnAddress* b);
// Copies 16 (IPv4) or 28 (IPv6) bytes into sa; nothing for other families.
void tarn_address_copy_to_sockaddr(const TarnAddress* addr, struct sockaddr* sa);
// Bytes tarn_address_copy_to_sockaddr writes: 16, 28 or 0.
socklen_t tarn_address_sockaddr_len(const TarnAddress* addr);
bool tarn_address_is_valid(const TarnAddress* addr);
// 127.0.0.0/8 or ::1: reachable from this host only.
bool tarn_address_is_loopback(const TarnAddress* addr);

#endif  // TARNWICK_ADDRESS_H_
