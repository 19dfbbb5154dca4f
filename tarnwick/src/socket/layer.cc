/*
 * Builds a layer's record from zeroed memory, so operations not listed in TarnSocketOps, such as
 * the batch calls, stay null and the generic socket calls fall back.
 */
#include "socket/layer.h"

#include "tarnwick/util/gmem.h"

TarnSocket* socket_layer_new(const TarnSocket* base, const TarnAddress* addr,
                             const TarnSocketOps& ops, void* priv) {
  TarnSocket* sock = static_cast<TarnSocket*>(g_malloc0(sizeof(TarnSocket)));
  sock->fileno = base->fileno;
  sock->addr = addr != nullptr ? *addr : base->addr;
  sock->recv = ops.recv;
  sock->send = ops.send;
  sock->is_reliable = ops.is_reliable;
  sock->close = ops.close;
  sock->priv = priv;
  return sock;
}
