// The HTTP CONNECT proxy layer: asks an HTTP proxy for a tunnel to the
// target (Basic authorisation when a username is given) and, once the proxy
// answered 2xx and its header (and any body it announced) has passed, lets
// bytes through unchanged. Sends made before are queued and go out in order.
//
// The answer header is read only as far as it goes, so no tunnel bytes are
// taken early; it is capped at TARN_HTTP_MAX_HEADER bytes. A refused or
// malformed answer fails the layer for good: the base socket is freed,
// receives give -1 and sends FALSE. Tunnel bytes are reported as coming
// from the target (the relay), so the agent recognises its relay server
// behind the proxy.
#ifndef TARNWICK_SOCKET_HTTP_H_
#define TARNWICK_SOCKET_HTTP_H_

#include "tarnwick/socket/socket.h"

#define TARN_HTTP_MAX_HEADER 8192

// The layer on base (taking ownership) towards target; sends the CONNECT
// request at once. Null without base or target.
TarnSocket* tarn_http_socket_new(TarnSocket* base, const TarnAddress* target,
                                 const char* username, const char* password);

#endif  // TARNWICK_SOCKET_HTTP_H_
