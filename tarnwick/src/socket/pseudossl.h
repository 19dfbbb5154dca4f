// The pseudo-TLS layer of Google relays reached over TLS: a fixed client
// hello is sent at creation and a fixed 79-byte server hello expected back;
// after it bytes pass through unchanged. Sends made before the server hello
// are queued and go out in order once it matched.
//
// The server hello is gathered across reads and judged whole (a mismatch
// is judged as soon as a byte differs). A mismatch fails the layer for
// good: the base socket is freed, receives give -1 and sends FALSE.
#ifndef TARNWICK_SOCKET_PSEUDOSSL_H_
#define TARNWICK_SOCKET_PSEUDOSSL_H_

#include "tarnwick/socket/socket.h"

#define TARN_PSEUDOSSL_CLIENT_HELLO_LEN 72
#define TARN_PSEUDOSSL_SERVER_HELLO_LEN 79

extern const unsigned char tarn_pseudossl_client_hello[TARN_PSEUDOSSL_CLIENT_HELLO_LEN];
extern const unsigned char tarn_pseudossl_server_hello[TARN_PSEUDOSSL_SERVER_HELLO_LEN];

// The layer on base (taking ownership); sends the client hello at once.
// Null without a base socket.
TarnSocket* tarn_pseudossl_socket_new(TarnSocket* base);

#endif  // TARNWICK_SOCKET_PSEUDOSSL_H_
