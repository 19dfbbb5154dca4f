// Command-line settings of the test relay: where it listens and the knobs
// that make it misbehave in the ways the client has to survive.
#ifndef TESTBED_RELAY_OPTIONS_H_
#define TESTBED_RELAY_OPTIONS_H_

#include <cstdint>
#include <string>

namespace relay {

struct Options {
  int port = -1;               // TCP port (required; 0: the system picks)
  std::string portsFile;       // written {"port": N} once listening
  // Listening and relayed address (IPv4, network order); loopback unless
  // a NAT lab puts the relay on its public network.
  uint32_t address = 0;
  bool sendLifetime = true;    // LIFETIME in Allocate responses
  int lifetimeSeconds = 600;   // granted lifetime; the allocation expires after it
  int lockDelayMs = 0;         // delay before the lock response is sent
  bool dropBeforeLock = false; // peer datagrams are dropped until a peer is locked
  bool splitWrites = false;    // every byte to a client goes out in its own write
  bool oversizedFrame = false; // a 65535-byte junk frame precedes each Allocate response
  bool pseudoTls = false;      // a fixed hello exchange precedes the framing
};

// Parses argv; on failure returns false with the reason in *error.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);

const char* usageText();

}  // namespace relay

#endif  // TESTBED_RELAY_OPTIONS_H_
