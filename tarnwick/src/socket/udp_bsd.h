// The UDP base socket: one bound, non-blocking datagram socket per host
// candidate. A datagram larger than the caller's buffer is dropped whole,
// never delivered cut.
#ifndef TARNWICK_SOCKET_UDP_BSD_H_
#define TARNWICK_SOCKET_UDP_BSD_H_

#include "tarnwick/socket/socket.h"

// Bound to addr (null or an unspecified family: the IPv4 any-address, port
// 0); the chosen port is in the socket's addr. Null on failure or for a
// family other than IPv4 and IPv6.
TarnSocket* tarn_udp_bsd_socket_new(const TarnAddress* addr);
// Lets the kernel join datagrams of one sender that arrive together into
// one read (UDP_GRO): at high rates far fewer reads, and a sender's
// segmented sends arrive unsplit. Sets sock->joined; false, and nothing
// changed, where the kernel cannot.
bool tarn_udp_bsd_socket_take_joined(TarnSocket* sock);

#endif  // TARNWICK_SOCKET_UDP_BSD_H_
