/*
 * Puts a fixed hello exchange in front of a base socket. Creation sends the client hello, and
 * receives then compare the incoming bytes with the expected server hello while sends are queued.
 * The receive that matches the last byte marks the layer handshaken, flushes the queue and returns
 * 0; from then on both directions go directly to the base. A mismatch frees the base and sets
 * failed, which is checked ahead of any use of it.
 */
#include "socket/pseudossl.h"

#include <cstring>

#include "socket/pending_sends.h"
#include "socket/layer.h"
#include "tarnwick/util/gmem.h"

const unsigned char tarn_pseudossl_client_hello[TARN_PSEUDOSSL_CLIENT_HELLO_LEN] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x80, 0x03,
    0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0x00,
    0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe, 0x00, 0x00, 0x09, 0x00,
    0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x1f, 0x17, 0x0c, 0xa6,
    0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea};

// The receive path compares the answer with this table byte for byte, so the array and its length
// constant must change together.
const unsigned char tarn_pseudossl_server_hello[TARN_PSEUDOSSL_SERVER_HELLO_LEN] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01, 0x42, 0x85, 0x45, 0xa7,
    0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f, 0xc6, 0x5a, 0xca,
    0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f, 0x20, 0x0e,
    0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34,
    0x5c, 0x00, 0x04, 0x00};

namespace {

struct PseudoSslPriv {
  bool handshaken;
  bool failed;
  unsigned int received;  // bytes of the server hello so far
  // Owned by the layer; null after fail().
  TarnSocket* base;
  PendingSends queue;
};

PseudoSslPriv* priv_of(TarnSocket* sock) { return static_cast<PseudoSslPriv*>(sock->priv); }

// Nulling the base matters because pseudossl_close still runs later and frees whatever pointer it
// finds.
void fail(PseudoSslPriv* priv) {
  priv->failed = true;
  priv->queue.clear();
  tarn_socket_free(priv->base);
  priv->base = nullptr;
}

int pseudossl_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  PseudoSslPriv* priv = priv_of(sock);
  if (priv->failed) return -1;
  if (priv->handshaken) return tarn_socket_recv(priv->base, from, len, buf);
  // Only the hello's own bytes are read, so nothing after it is taken early.
  char hello[TARN_PSEUDOSSL_SERVER_HELLO_LEN];
  while (priv->received < TARN_PSEUDOSSL_SERVER_HELLO_LEN) {
    // Asks for just the missing part: if 30 bytes have arrived, 49 are requested.
    unsigned int want = TARN_PSEUDOSSL_SERVER_HELLO_LEN - priv->received;
    int n = tarn_socket_recv(priv->base, from, want, hello);
    // The count of matched bytes is kept in the private record, so the next call goes on from the
    // same position.
    if (n <= 0) return n;
    // Each read lands at the start of the local buffer, so it is the table that is offset by what
    // came before. After 30 matched bytes, the new ones are held against entry 30 onwards.
    if (memcmp(hello, tarn_pseudossl_server_hello + priv->received, static_cast<size_t>(n)) != 0) {
      fail(priv);
      return -1;
    }
    priv->received += static_cast<unsigned>(n);
  }
  priv->handshaken = true;
  pending_sends_flush(&priv->queue, priv->base);
  // No tunnel data has been read yet; 0 tells the caller so, and the next receive delivers it.
  return 0;
}

bool pseudossl_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  PseudoSslPriv* priv = priv_of(sock);
  if (priv->failed) return false;
  if (priv->handshaken) return tarn_socket_send(priv->base, to, len, buf);
  // An empty send is dropped but still reported as accepted.
  if (len > 0) pending_sends_push(&priv->queue, to, len, buf);
  return true;
}

bool pseudossl_is_reliable(TarnSocket*) { return true; }

void pseudossl_close(TarnSocket* sock) {
  PseudoSslPriv* priv = priv_of(sock);
  tarn_socket_free(priv->base);
  delete priv;
  sock->priv = nullptr;
}

}  // namespace

TarnSocket* tarn_pseudossl_socket_new(TarnSocket* base) {
  if (base == nullptr) return nullptr;
  // Value-initialised, so both flags and the received count start at zero.
  PseudoSslPriv* priv = new PseudoSslPriv();
  priv->base = base;
  static const TarnSocketOps ops = {pseudossl_recv, pseudossl_send, pseudossl_is_reliable, pseudossl_close};
  TarnSocket* sock = socket_layer_new(base, nullptr, ops, priv);
  // Sent through the base, because the layer's own send would queue it until the handshake it
  // opens is over.
  tarn_socket_send(base, nullptr, TARN_PSEUDOSSL_CLIENT_HELLO_LEN,
                   reinterpret_cast<const char*>(tarn_pseudossl_client_hello));
  return sock;
}
