// The SOCKS5 proxy layer: greets the proxy (no authentication, or also
// username/password when credentials are given), authenticates when the
// proxy asks, requests a connection to the target and then lets bytes
// through unchanged. Sends made before are queued and go out in order.
//
// Every reply is gathered across reads and judged whole; only the reply's
// own bytes are read. A refused or malformed reply fails the layer for
// good: the base socket is freed, receives give -1 and sends FALSE.
// Tunnel bytes are reported as coming from the target (the relay), so the
// agent recognises its relay server behind the proxy.
#ifndef TARNWICK_SOCKET_SOCKS5_H_
#define TARNWICK_SOCKET_SOCKS5_H_

#include "tarnwick/socket/socket.h"

// The layer on base (taking ownership) towards target; sends the greeting
// at once. Null without base or target.
TarnSocket* tarn_socks5_socket_new(TarnSocket* base, const TarnAddress* target,
                                   const char* username, const char* password);

#endif  // TARNWICK_SOCKET_SOCKS5_H_
