// The port glue between the embedded stack and the ICE tunnels. The stack
// routes every segment to one netif (the tunnel netif), whose output strips
// the IPv4 header the stack put in front and hands the TCP segment with its
// destination to the output the ICE tunnel installed (lwipGlueSetOutput);
// the glue itself knows no tunnel. Received segments come
// with a rebuilt IPv4 header (tunnelPacketToPbuf) and enter tcp_input with
// the stack's current-packet addresses set from that header.
//
// Everything here runs with the stack lock held (LWIP), except
// tunnelPacketToPbuf, which touches no shared state, and lwipGlueSetOutput,
// which any thread may call.
#ifndef CORE_LWIP_LWIPGLUE_H_
#define CORE_LWIP_LWIPGLUE_H_

#include "lwip/ip4_addr.h"
#include "lwip/pbuf.h"

// Where the tunnel netif hands each TCP segment the stack sends (no IP
// header) with its destination; returns the stack's error code. The glue
// catches an exception it raises (ERR_IF): none unwinds through the stack.
using LwipGlueOutput = int (*)(pbuf* segment, const ip4_addr_t* destination);
// Installs the output; until one is (and after null) the segments are
// dropped as if sent.
void lwipGlueSetOutput(LwipGlueOutput output);

// Adds the tunnel netif and sets it up (once, from LWIP::init).
void lwipGlueAddNetif();
// Feeds one packet (20-byte IPv4 header, then the TCP segment) to tcp_input;
// takes the pbuf.
void lwipGlueInput(pbuf* packet);

// A packet for LWIP::input: a 20-byte IPv4 header (protocol TCP, total
// length 20 + length, the two addresses) and the segment, followed in
// memory by one zero byte outside the packet. Null when the length is
// negative, the total would exceed 65534 or memory runs out.
pbuf* tunnelPacketToPbuf(const ip4_addr_t* destination, const ip4_addr_t* source,
                         const void* segment, int length);

#endif  // CORE_LWIP_LWIPGLUE_H_
