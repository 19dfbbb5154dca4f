// The TCP base socket: one non-blocking connection, used under relay
// layers. Sends that cannot go out at once are queued and drained by a
// write watch on the socket's main context; once 20 entries wait, each new
// send first drops the oldest entry that may be dropped (never the rest of
// a partly sent entry). A hard write error (not would-block) fails the
// socket: the queue is dropped, later sends give FALSE and receives -1, so
// the agent detaches it instead of writing into a dead stream.
#ifndef TARNWICK_SOCKET_TCP_BSD_H_
#define TARNWICK_SOCKET_TCP_BSD_H_

#include "tarnwick/mainloop/gmaincontext.h"
#include "tarnwick/socket/socket.h"

// Most entries the send queue holds before it drops droppable ones.
#define TARN_TCP_MAX_QUEUED 20

// Connecting to remote (success or connection in progress); null on failure.
// A reference to context is taken.
TarnSocket* tarn_tcp_bsd_socket_new(GMainContext* context, const TarnAddress* remote);

// Entries waiting in the socket's send queue.
unsigned int tarn_tcp_bsd_socket_queued(TarnSocket* sock);

#endif  // TARNWICK_SOCKET_TCP_BSD_H_
