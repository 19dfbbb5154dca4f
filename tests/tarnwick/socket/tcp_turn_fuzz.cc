// Feeds arbitrary bytes to the TURN-over-TCP framing receive as a stream
// cut into pieces the input chooses. The first byte picks the framing; every
// delivered packet must fit the reader's buffer and the stream's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "socket/layer.h"
#include "socket/tcp_turn.h"
#include "tarnwick/stun/debug.h"
#include "tarnwick/util/gmem.h"

namespace {

// The stream: data[pos..size), handed out in pieces of 1..piece bytes.
struct Stream {
  const uint8_t* data;
  size_t size;
  size_t pos;
  unsigned piece;
};

int stream_recv(TarnSocket* sock, TarnAddress*, unsigned int len, char* buf) {
  Stream* s = static_cast<Stream*>(sock->priv);
  if (s->pos >= s->size) return 0;
  size_t n = s->size - s->pos;
  if (n > len) n = len;
  if (n > s->piece) n = s->piece;
  memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

bool stream_send(TarnSocket*, const TarnAddress*, unsigned int, const char*) { return true; }
bool stream_reliable(TarnSocket*) { return true; }
void stream_close(TarnSocket*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input is malformed somewhere: its diagnostics would flood the log.
  static const bool muted = (stun_debug_disable(), true);
  (void)muted;
  if (size < 2) return 0;
  static const StunUsageTurnCompatibility kModes[] = {STUN_USAGE_TURN_COMPATIBILITY_GOOGLE,
                                                      STUN_USAGE_TURN_COMPATIBILITY_RFC5766,
                                                      STUN_USAGE_TURN_COMPATIBILITY_DRAFT9};
  Stream stream{data + 2, size - 2, 0, static_cast<unsigned>(data[1] % 64) + 1};
  TarnSocket holder;
  memset(&holder, 0, sizeof(holder));
  static const TarnSocketOps ops = {stream_recv, stream_send, stream_reliable, stream_close};
  TarnSocket* base = socket_layer_new(&holder, nullptr, ops, &stream);
  TarnSocket* framing = tarn_tcp_turn_socket_new(base, kModes[data[0] % 3]);
  char buf[1500];
  size_t delivered = 0;
  for (int rounds = 0; rounds < 100000; rounds++) {
    int n = tarn_socket_recv(framing, nullptr, sizeof(buf), buf);
    if (n < 0) break;
    if (n == 0 && stream.pos >= stream.size) break;
    if (n > static_cast<int>(sizeof(buf))) abort();
    delivered += static_cast<size_t>(n);
    if (delivered > stream.size) abort();
  }
  tarn_socket_free(framing);
  return 0;
}
