/*
 * Turns on TCP_NODELAY for a socket, given directly or through its bufferevent; a null bufferevent
 * or negative descriptor is skipped.
 */
#include "tcp_no_delay.h"

#include <event2/bufferevent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace testbed {

void setTcpNoDelay(evutil_socket_t fd) {
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setTcpNoDelay(bufferevent* bev) {
  if (bev) setTcpNoDelay(bufferevent_getfd(bev));
}

}  // namespace testbed
