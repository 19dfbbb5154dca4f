// Feeds arbitrary packets from the relay server's address to the TURN
// socket's unwrapping, in every relay dialect, with a peer set (so bound
// and locked paths are reachable). Delivered data must fit the reader's
// buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "socket/turn.h"
#include "socket/udp_bsd.h"
#include "tarnwick/stun/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input is malformed somewhere: its diagnostics would flood the log.
  static const bool muted = (stun_debug_disable(), true);
  (void)muted;
  if (size < 1) return 0;
  static TarnSocket* base = nullptr;
  static TarnAddress server, peer, relayed;
  if (base == nullptr) {
    TarnAddress local;
    tarn_address_init(&local);
    tarn_address_set_from_string(&local, "127.0.0.1");
    base = tarn_udp_bsd_socket_new(&local);
    if (base == nullptr) abort();
    tarn_address_init(&server);
    tarn_address_set_from_string(&server, "127.0.0.1");
    // The discard port: nothing answers what the socket sends.
    tarn_address_set_port(&server, 9);
    peer = server;
    tarn_address_set_port(&peer, 40000);
    relayed = server;
    tarn_address_set_port(&relayed, 50000);
  }
  StunUsageTurnCompatibility compat = static_cast<StunUsageTurnCompatibility>(data[0] % 5);
  TarnSocket* sock =
      tarn_turn_socket_new(nullptr, &relayed, base, &server, "dXNlcg==", "cGFzcw==", compat);
  if (sock == nullptr) abort();
  if (data[0] & 0x80) tarn_turn_socket_set_peer(sock, &peer);
  char buf[1500];
  TarnAddress from;
  tarn_address_init(&from);
  TarnSocket* receiver = base;
  int n = tarn_turn_socket_parse_recv(sock, &receiver, &from, sizeof(buf), buf, &server,
                                      reinterpret_cast<const char*>(data + 1),
                                      static_cast<unsigned>(size - 1));
  if (n < 0 || n > static_cast<int>(sizeof(buf))) abort();
  tarn_socket_free(sock);
  return 0;
}
