// The TURN client socket: the socket of a relayed candidate. It sits on the
// socket that reaches the relay server (not owned) and wraps every datagram
// for the relay: Send requests (Google, MSN, OC2007) or Send indications
// (draft 9, RFC 5766) until the peer is locked or bound to a channel, then
// raw data (Google, MSN, OC2007) or ChannelData (draft 9, RFC 5766). It
// unwraps what the relay delivers, keeps channel bindings and, on RFC 5766
// relays, permissions (data to a peer without one waits for it).
//
// Invariants: a datagram is never sent unwrapped past the relay; messages
// are built in buffers sized to their payload; a packet is unwrapped only
// by the TURN socket whose server address is its source; data delivered to
// the caller is never cut (a payload larger than the caller's buffer is
// dropped). Used on the loop thread under the agent lock; its timers are
// sources of the context given at creation and take the agent lock.
#ifndef TARNWICK_SOCKET_TURN_H_
#define TARNWICK_SOCKET_TURN_H_

#include "tarnwick/mainloop/gmaincontext.h"
#include "tarnwick/socket/socket.h"
#include "tarnwick/stun/stunmessage.h"
#include "stun/usages/turn.h"

// Channel numbers a client may bind.
#define TARN_TURN_CHANNEL_FIRST 0x4000
#define TARN_TURN_CHANNEL_LAST 0x7FFF

// The socket for the relayed address on base_socket towards server, or null
// (no base, no server). username and password may be null; MSN and OC2007
// take them Base64-encoded.
TarnSocket* tarn_turn_socket_new(GMainContext* context, const TarnAddress* relayed,
                                 TarnSocket* base_socket, const TarnAddress* server,
                                 const char* username, const char* password,
                                 StunUsageTurnCompatibility compatibility);

// TRUE when a binding was started (or, on Google relays, will be asked for
// with the next datagram); FALSE when the peer was queued behind a binding
// in flight or nothing could be sent.
bool tarn_turn_socket_set_peer(TarnSocket* sock, const TarnAddress* peer);

// Unwraps a packet received from recv_from on the relay connection. Returns
// the length of the data copied to buf (then *from is the peer and
// *from_sock this socket), 0 when the packet was consumed or dropped, or
// recv_len after copying the packet unchanged when it is no relay message.
int tarn_turn_socket_parse_recv(TarnSocket* sock, TarnSocket** from_sock, TarnAddress* from,
                                unsigned int len, char* buf, const TarnAddress* recv_from,
                                const char* recv_buf, unsigned int recv_len);

// TRUE when sock is a TURN socket whose server address is addr.
bool tarn_turn_socket_has_server(TarnSocket* sock, const TarnAddress* addr);

// OC2007: the REALM and MS-SEQUENCE-NUMBER of the Allocate response.
void tarn_turn_socket_set_realm(TarnSocket* sock, StunMessage* msg);
void tarn_turn_socket_set_ms_connection_id(TarnSocket* sock, StunMessage* msg);

#endif  // TARNWICK_SOCKET_TURN_H_
