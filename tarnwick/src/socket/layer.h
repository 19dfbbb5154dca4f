// Making the record of a socket layer: a layer repeats its base socket's
// descriptor and local address and dispatches through its own operations.
#ifndef TARNWICK_SOCKET_LAYER_H_
#define TARNWICK_SOCKET_LAYER_H_

#include "tarnwick/socket/socket.h"

struct TarnSocketOps {
  int (*recv)(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf);
  bool (*send)(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf);
  bool (*is_reliable)(TarnSocket* sock);
  void (*close)(TarnSocket* sock);
};

// A new record on base's descriptor with the given local address (null:
// base's), operations and private record.
TarnSocket* socket_layer_new(const TarnSocket* base, const TarnAddress* addr,
                             const TarnSocketOps& ops, void* priv);

#endif  // TARNWICK_SOCKET_LAYER_H_
