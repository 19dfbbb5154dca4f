/*
 * Dispatches socket calls through the operations stored in the record, so a base socket and a
 * stack of layers look alike to callers. Where a record has no batch operation, the batch calls
 * are built from the single ones.
 */
#include "tarnwick/socket/socket.h"

#include "socket/udp_bsd.h"
#include "tarnwick/util/gmem.h"

int tarn_socket_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  return sock->recv(sock, from, len, buf);
}

int tarn_socket_recv_batch(TarnSocket* sock, TarnInputMessage* messages, unsigned int count) {
  if (sock->recv_batch != nullptr) return sock->recv_batch(sock, messages, count);
  // The fallback fills the first message without looking at count, so count must be at least 1.
  int n = sock->recv(sock, &messages[0].from, messages[0].len, messages[0].buf);
  if (n <= 0) return n;
  // The field is the buffer's capacity on the way in and the received size on the way out.
  messages[0].len = static_cast<unsigned int>(n);
  messages[0].segment = 0;
  return 1;
}

bool tarn_socket_send(TarnSocket* sock, const TarnAddress* to, unsigned int len,
                      const char* buf) {
  return sock->send(sock, to, len, buf);
}

unsigned int tarn_socket_send_batch(TarnSocket* sock, const TarnAddress* to, const TarnOutputMessage* messages,
                                    unsigned int count) {
  if (sock->send_batch != nullptr) return sock->send_batch(sock, to, messages, count);
  // Stops at the first refused message, so the result is also the index of the first one not sent.
  unsigned int sent = 0;
  while (sent < count && sock->send(sock, to, messages[sent].len, messages[sent].buf)) ++sent;
  return sent;
}

TarnSocket* tarn_socket_new_udp(const TarnAddress* addr) { return tarn_udp_bsd_socket_new(addr); }

bool tarn_socket_is_reliable(TarnSocket* sock) { return sock->is_reliable(sock); }

void tarn_socket_free(TarnSocket* sock) {
  if (sock == nullptr) return;
  // Runs before the record is freed because it needs priv. A layer's close frees its base through
  // this function, so freeing the outermost socket releases the whole stack.
  if (sock->close != nullptr) sock->close(sock);
  g_free(sock);
}
