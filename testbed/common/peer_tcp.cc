/*
 * Applies TCP options to one socket at a time, skipping absent sockets and ignoring what
 * setsockopt returns.
 */
#include "peer_tcp.h"

#include <event2/bufferevent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace testbed {

const char kPeerCongestionControl[] = "cubic";

void setPeerTcp(evutil_socket_t fd) {
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setPeerCongestionControl(fd);
}

void setPeerCongestionControl(evutil_socket_t fd) {
  if (fd < 0) return;
  setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kPeerCongestionControl, std::strlen(kPeerCongestionControl));
}

void setPeerTcp(bufferevent* bev) {
  // A bufferevent that has no socket yet yields -1, which the descriptor overload skips.
  if (bev) setPeerTcp(bufferevent_getfd(bev));
}

}  // namespace testbed
