// testbed-relay: a relay server for tests, on 127.0.0.1 over TCP.
//
// Wire format (both directions on the TCP connection): every frame is a
// 2-byte big-endian length followed by that many bytes. A frame is a relay
// message when it parses as a STUN-style message (20-byte header: type,
// attribute length, 16-byte transaction id used as given; attributes padded
// to 4 bytes; lengths agreeing exactly with the frame) and carries
// MAGIC-COOKIE (0x000F) = 0x72C64BC6. Every other frame is raw data.
//
//   Allocate request 0x0003 -> success 0x0103 with MAGIC-COOKIE,
//     MAPPED-ADDRESS (0x0001) = the relayed UDP address, LIFETIME (0x000D).
//     A second Allocate on the same connection refreshes the allocation and
//     answers with the same address. LIFETIME 0 releases it and is answered
//     with LIFETIME 0 (also when nothing was allocated).
//   Send request 0x0004 with DESTINATION-ADDRESS (0x0011) and DATA (0x0013):
//     the data goes to the destination from the relayed socket; the answer is
//     a success 0x0104 with MAGIC-COOKIE. With OPTIONS (0x8001) bit 0 the
//     destination becomes the locked peer and the answer carries OPTIONS 1.
//   Datagram from a peer: raw frame when it comes from the locked peer, else
//     Data indication 0x0115 with MAGIC-COOKIE, peer address (0x0012, plain
//     address form) and DATA.
//   Raw frame from the client: sent to the locked peer; dropped before a lock.
//   Errors (type | 0x0110, ERROR-CODE): 437 Send without allocation, 400
//     Send without destination or data or a malformed LIFETIME, 440 a
//     destination that is not IPv4, 500 no socket, 400 other requests.
//
// Choices where clients leave the relay side open: credentials (USERNAME,
// MESSAGE-INTEGRITY) are logged, never checked; the granted lifetime is the
// configured one whatever was asked; the allocation expires when its lifetime
// passes without a new Allocate, and ends with its TCP connection; one
// allocation per connection; one lock at a time (a lock asked for while
// another is delayed is answered without it); address attributes are IPv4
// only; written attributes hold their real length and zero padding.
#include <signal.h>

#include <cstdio>
#include <string>

#include "control_server.h"
#include "options.h"
#include "relay_server.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  relay::Options options;
  std::string error;
  if (!relay::parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "testbed-relay: %s\n%s", error.c_str(), relay::usageText());
    return 2;
  }
  relay::RelayServer server(options);
  if (!server.start(&error)) {
    fprintf(stderr, "testbed-relay: %s\n", error.c_str());
    return 1;
  }
  if (!options.portsFile.empty() &&
      !testbed::writeFileWhole(options.portsFile, "{\"port\":" + std::to_string(server.port()) + "}\n")) {
    fprintf(stderr, "testbed-relay: cannot write %s\n", options.portsFile.c_str());
    return 1;
  }
  server.run();
  return 0;
}
