// The sends a layer holds back until its handshake is done (pseudo-TLS,
// HTTP CONNECT, SOCKS5): copies of the data with their destinations, sent
// through the base socket in order once the layer is connected.
#ifndef TARNWICK_SOCKET_PENDING_SENDS_H_
#define TARNWICK_SOCKET_PENDING_SENDS_H_

#include <deque>
#include <vector>

#include "tarnwick/socket/socket.h"

struct PendingSend {
  std::vector<char> data;
  TarnAddress to;
};

typedef std::deque<PendingSend> PendingSends;

void pending_sends_push(PendingSends* queue, const TarnAddress* to, unsigned int len,
                        const char* buf);
// Sends every entry through base in order and empties the queue.
void pending_sends_flush(PendingSends* queue, TarnSocket* base);

#endif  // TARNWICK_SOCKET_PENDING_SENDS_H_
