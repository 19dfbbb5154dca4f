/*
 * Cuts the byte stream of a base socket into relay packets and frames outgoing ones. tcp_turn_recv
 * works in two stages, first the header, from which read_header fixes the packet length, then the
 * rest of the packet. Progress is kept in recv_len and expected, so a read that runs dry returns
 * at once and the next call resumes where it stopped. Sending keeps no such state: tcp_turn_send
 * frames one packet and hands it to the base in a single call.
 */
#include "socket/tcp_turn.h"

#include <cstring>

#include "util/debug.h"
#include "socket/layer.h"
#include "tarnwick/util/gmem.h"

namespace {

struct TcpTurnPriv {
  StunUsageTurnCompatibility compatibility;
  uint8_t* recv_buf;
  size_t recv_len;
  // Length of the packet being read (header included for draft 9 and RFC
  // 5766); 0 while its header is incomplete.
  size_t expected;
  // Set when a header declares a packet too large to hold. The next packet boundary is then
  // unknown, so neither direction is used again.
  bool failed;
  TarnSocket* base;
  uint8_t* send_buf;
  size_t send_cap;
};

TcpTurnPriv* priv_of(TarnSocket* sock) { return static_cast<TcpTurnPriv*>(sock->priv); }

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t pad4(size_t len) { return (len + 3) & ~static_cast<size_t>(3); }

bool two_byte_framing(StunUsageTurnCompatibility c) {
  return c == STUN_USAGE_TURN_COMPATIBILITY_GOOGLE;
}

bool four_byte_framing(StunUsageTurnCompatibility c) {
  return c == STUN_USAGE_TURN_COMPATIBILITY_DRAFT9 || c == STUN_USAGE_TURN_COMPATIBILITY_RFC5766;
}

// Reads up to `want` more bytes into the receive buffer; the base's result.
int read_more(TcpTurnPriv* priv, TarnAddress* from, size_t want) {
  // Appends after the bytes already gathered. Callers limit want to the rest of the header or
  // packet, so bytes of the following packet stay in the base socket.
  int n = tarn_socket_recv(priv->base, from, static_cast<unsigned>(want),
                           reinterpret_cast<char*>(priv->recv_buf + priv->recv_len));
  if (n > 0) priv->recv_len += static_cast<size_t>(n);
  return n;
}

// Fixes the expected length from a complete header; FALSE when the packet
// cannot fit the buffer.
bool read_header(TcpTurnPriv* priv) {
  if (two_byte_framing(priv->compatibility)) {
    priv->expected = read16(priv->recv_buf);
    priv->recv_len = 0;  // the length prefix is not part of the packet
    return true;
  }
  size_t packet;
  // A STUN message starts with two zero bits, so a first byte of 0x40 or more marks channel data.
  // Its length field leaves out a 4-byte header, that of STUN a 20-byte one.
  if (priv->recv_buf[0] >= 0x40) {
    packet = read16(priv->recv_buf + 2) + 4u;
    tarn_debug("---------> socket_recv: Channel data, packetlen = %u\n",
               static_cast<unsigned>(packet));
  } else {
    packet = read16(priv->recv_buf + 2) + 20u;
    tarn_debug("---------> socket_recv: STUN, packetlen = %u\n", static_cast<unsigned>(packet));
  }
  // Channel data of 5 bytes gives 9, padded to 12. The largest declared length, 65535, gives 65539
  // and then 65540, which is over the buffer and is refused.
  priv->expected = pad4(packet);
  return priv->expected <= TARN_TCP_TURN_RECV_BUFFER;
}

int tcp_turn_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  TcpTurnPriv* priv = priv_of(sock);
  if (priv->failed) return -1;
  size_t header = two_byte_framing(priv->compatibility) ? 2 : 4;
  if (!two_byte_framing(priv->compatibility) && !four_byte_framing(priv->compatibility))
    return -1;
  for (;;) {
    if (priv->expected == 0) {
      int n = read_more(priv, from, header - priv->recv_len);
      // Nothing ready (0) or a base error (-1) goes straight to the caller; the partial header
      // stays in recv_buf.
      if (n <= 0) return n;
      if (priv->recv_len < header) continue;
      if (!read_header(priv)) {
        priv->failed = true;
        return -1;
      }
      // An empty Google frame carries nothing.
      if (priv->expected == 0) continue;
    }
    // Skipped when the header was the whole packet, as with empty channel data: 4 bytes read and 4
    // expected.
    if (priv->recv_len < priv->expected) {
      int n = read_more(priv, from, priv->expected - priv->recv_len);
      if (n <= 0) return n;
      if (priv->recv_len < priv->expected) continue;
    }
    size_t packet = priv->expected;
    // Reset before the size check, so that a dropped packet also leaves the layer at the start of
    // the next header.
    priv->expected = 0;
    priv->recv_len = 0;
    if (packet > len) {
      tarn_debug("---------> socket_recv: packet of %u bytes dropped, reader has %u",
                 static_cast<unsigned>(packet), len);
      return 0;
    }
    memcpy(buf, priv->recv_buf, packet);
    return static_cast<int>(packet);
  }
}

// Room for a frame of `len` bytes in the send buffer.
uint8_t* send_room(TcpTurnPriv* priv, size_t len) {
  // The buffer grows and is reused by later sends; a pointer from an earlier call may be stale
  // after this.
  if (priv->send_cap < len) {
    priv->send_buf = static_cast<uint8_t*>(g_realloc(priv->send_buf, len));
    priv->send_cap = len;
  }
  return priv->send_buf;
}

bool tcp_turn_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  TcpTurnPriv* priv = priv_of(sock);
  if (priv->failed) return false;
  if (two_byte_framing(priv->compatibility)) {
    // The prefix has 16 bits, so a longer packet cannot be described. A length of 300 is written
    // as the bytes 1 and 44.
    if (len > 0xFFFF) return false;
    uint8_t* frame = send_room(priv, len + 2u);
    frame[0] = static_cast<uint8_t>(len >> 8);
    frame[1] = static_cast<uint8_t>(len);
    memcpy(frame + 2, buf, len);
    return tarn_socket_send(priv->base, to, len + 2u, reinterpret_cast<char*>(frame));
  }
  if (priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_DRAFT9) {
    // A 5-byte packet goes out as 8 bytes, the last three zero.
    size_t padded = pad4(len);
    uint8_t* frame = send_room(priv, padded);
    memcpy(frame, buf, len);
    memset(frame + len, 0, padded - len);
    return tarn_socket_send(priv->base, to, static_cast<unsigned>(padded),
                            reinterpret_cast<char*>(frame));
  }
  // For RFC 5766 the TURN layer above has already padded its ChannelData when the base is
  // reliable.
  return tarn_socket_send(priv->base, to, len, buf);
}

bool tcp_turn_is_reliable(TarnSocket*) { return true; }

void tcp_turn_close(TarnSocket* sock) {
  TcpTurnPriv* priv = priv_of(sock);
  // The base goes with the layer, so it must not be used after this call.
  tarn_socket_free(priv->base);
  g_free(priv->recv_buf);
  g_free(priv->send_buf);
  g_free(priv);
  sock->priv = nullptr;
}

}  // namespace

TarnSocket* tarn_tcp_turn_socket_new(TarnSocket* base, StunUsageTurnCompatibility compatibility) {
  if (base == nullptr) return nullptr;
  TcpTurnPriv* priv = static_cast<TcpTurnPriv*>(g_malloc0(sizeof(TcpTurnPriv)));
  priv->compatibility = compatibility;
  priv->recv_buf = static_cast<uint8_t*>(g_malloc(TARN_TCP_TURN_RECV_BUFFER));
  priv->base = base;
  static const TarnSocketOps ops = {tcp_turn_recv, tcp_turn_send, tcp_turn_is_reliable, tcp_turn_close};
  TarnSocket* sock = socket_layer_new(base, nullptr, ops, priv);
  return sock;
}
