// Simulated peers send what they write at once (TCP_NODELAY), as the
// servers they stand for do. With Nagle's rule on loopback, whose segments
// hold 64 KiB, every answer written in more than one piece waited for the
// reader's delayed acknowledgement: about 40 ms per exchange.
#ifndef TESTBED_COMMON_TCP_NO_DELAY_H_
#define TESTBED_COMMON_TCP_NO_DELAY_H_

#include <event2/util.h>

struct bufferevent;

namespace testbed {

void setTcpNoDelay(evutil_socket_t fd);
void setTcpNoDelay(bufferevent* bev);

}  // namespace testbed

#endif  // TESTBED_COMMON_TCP_NO_DELAY_H_
