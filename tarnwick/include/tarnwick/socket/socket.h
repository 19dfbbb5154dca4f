// TarnSocket: the record through which the agent does all network input and
// output. A base socket (UDP, TCP) wraps a descriptor; a layer stacked on a
// base socket repeats its descriptor and local address and frees its base
// with itself. The operations are called through the record.
//
// All sockets are used on the loop thread under the agent lock.
#ifndef TARNWICK_SOCKET_SOCKET_H_
#define TARNWICK_SOCKET_SOCKET_H_

#include "tarnwick/address.h"

typedef struct _TarnSocket TarnSocket;

// One datagram of a batch.
typedef struct {
  const char* buf;
  unsigned int len;
} TarnOutputMessage;

// One read of a received batch: buf and len (its room) are the caller's;
// len becomes the datagram's length, 0 when it was dropped (it did not
// fit), and from its source. segment is 0 for one datagram; on a socket
// that takes joined datagrams (joined below) len may hold several of one
// sender, each segment bytes long but the last, which may be shorter.
typedef struct {
  char* buf;
  unsigned int len;
  TarnAddress from;
  unsigned int segment;
} TarnInputMessage;

struct _TarnSocket {
  int fileno;
  TarnAddress addr;
  // Bytes read, 0 when nothing is available (or a datagram had to be
  // dropped), negative on error or end of stream.
  int (*recv)(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf);
  bool (*send)(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf);
  // Optional: the datagrams in order, as many as go in one system call;
  // how many, from the first, were sent. Null: one send each.
  unsigned int (*send_batch)(TarnSocket* sock, const TarnAddress* to, const TarnOutputMessage* messages,
                             unsigned int count);
  // Optional: as many waiting datagrams as one system call takes, at most
  // count, in arrival order: how many (0 when none waits), negative on
  // error with none read. Null: one recv per call.
  int (*recv_batch)(TarnSocket* sock, TarnInputMessage* messages, unsigned int count);
  bool (*is_reliable)(TarnSocket* sock);
  void (*close)(TarnSocket* sock);
  void* priv;
  // The kernel may join datagrams of one sender into one read (reads then
  // set segment); such a socket is read only through recv_batch.
  bool joined;
};

// from may be null.
int tarn_socket_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf);
// Reads into messages (count > 0) as recv_batch says; without one, reads a
// single datagram. A later datagram may wait behind the ones returned.
int tarn_socket_recv_batch(TarnSocket* sock, TarnInputMessage* messages, unsigned int count);
// TRUE when the data was sent or queued.
bool tarn_socket_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf);
// The datagrams in order until one cannot be sent (none after it is): how
// many, from the first, were sent or queued.
unsigned int tarn_socket_send_batch(TarnSocket* sock, const TarnAddress* to, const TarnOutputMessage* messages,
                                    unsigned int count);
bool tarn_socket_is_reliable(TarnSocket* sock);
// A bound, non-blocking UDP socket, as the agent's host candidates use
// (null addr: any IPv4 address, port 0; the chosen port is in its addr):
// for a program that moves its own datagrams through the calls above.
// Null on failure.
TarnSocket* tarn_socket_new_udp(const TarnAddress* addr);
// Closes and frees; null is ignored.
void tarn_socket_free(TarnSocket* sock);

#endif  // TARNWICK_SOCKET_SOCKET_H_
