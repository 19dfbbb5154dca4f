// The TURN-over-TCP framing layer: turns the byte stream of a TCP relay
// connection into whole relay packets and back.
//
// Google relays frame every packet with a 2-byte big-endian length (not
// delivered); draft-9 and RFC 5766 relays are read by the STUN or
// channel-data header inside the packet and pad packets to 4 bytes (the
// padding is delivered). Outgoing draft-9 packets are padded to 4; RFC
// 5766, MSN and OC2007 packets go out as they are.
//
// Invariants: a packet is only ever delivered whole; one that exceeds the
// caller's buffer is dropped (result 0, like a UDP datagram too large for
// the reader); a declared length beyond the receive buffer is an error and
// fails the layer for good. The layer owns its base socket.
#ifndef TARNWICK_SOCKET_TCP_TURN_H_
#define TARNWICK_SOCKET_TCP_TURN_H_

#include "tarnwick/socket/socket.h"
#include "stun/usages/turn.h"

// Bytes of one packet the layer can reassemble (header included).
#define TARN_TCP_TURN_RECV_BUFFER 65536

// The layer on base (taking ownership); null without a base socket.
TarnSocket* tarn_tcp_turn_socket_new(TarnSocket* base, StunUsageTurnCompatibility compatibility);

#endif  // TARNWICK_SOCKET_TCP_TURN_H_
