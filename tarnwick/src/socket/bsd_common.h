// Steps shared by the UDP and TCP base sockets: choosing the family, opening
// a close-on-exec non-blocking descriptor and reading the bound address.
#ifndef TARNWICK_SOCKET_BSD_COMMON_H_
#define TARNWICK_SOCKET_BSD_COMMON_H_

#include "tarnwick/address.h"
#include "tarnwick/socket/socket.h"

// The address to use: a copy of addr, or the IPv4 any-address (port 0) for
// null or an unspecified family. FALSE for families other than IPv4/IPv6.
bool bsd_socket_local_address(const TarnAddress* addr, TarnAddress* out);
// A close-on-exec, non-blocking socket, or -1.
int bsd_socket_open(int family, int type);
// A new socket record for the descriptor and its local address; the caller
// fills in the operations.
TarnSocket* bsd_socket_record(int fd, const TarnAddress* addr);
// Fills addr with the descriptor's bound address (getsockname).
bool bsd_socket_read_name(int fd, TarnAddress* addr);

#endif  // TARNWICK_SOCKET_BSD_COMMON_H_
