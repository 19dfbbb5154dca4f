// How the simulated peers' TCP sockets send:
// - what they write leaves at once (TCP_NODELAY), as the servers they stand
//   for do. With Nagle's rule on loopback, whose segments hold 64 KiB,
//   every answer written in more than one piece waited for the reader's
//   delayed acknowledgement: about 40 ms per exchange;
// - with the kernel's default congestion control (cubic), whatever the host
//   chose for itself. A pacing one (bbr) sends in small bursts, which costs
//   the simulated gateway a third more work per byte and moves every
//   throughput figure, so figures would differ from host to host.
// Both are best effort: a kernel without cubic leaves the host's choice.
// Set on a listening socket, both pass to every connection it accepts.
// A namespace's default cannot name an algorithm the host's
// tcp_allowed_congestion_control leaves out (a host on bbr allows "reno
// bbr"), so sockets made in one take it per socket, which root may.
#ifndef TESTBED_COMMON_PEER_TCP_H_
#define TESTBED_COMMON_PEER_TCP_H_

#include <event2/util.h>

struct bufferevent;

namespace testbed {

extern const char kPeerCongestionControl[];  // "cubic"

void setPeerTcp(evutil_socket_t fd);
void setPeerCongestionControl(evutil_socket_t fd);
void setPeerTcp(bufferevent* bev);

}  // namespace testbed

#endif  // TESTBED_COMMON_PEER_TCP_H_
