// Whether an IPv4 address lies in 127.0.0.0/8: the addresses a simulated
// gateway reaches on its own host, whatever the scenario's devices are.
#ifndef TESTBED_GATEWAY_LOOPBACK_ADDRESS_H_
#define TESTBED_GATEWAY_LOOPBACK_ADDRESS_H_

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace gateway {

// address in network byte order.
inline bool isLoopbackAddress(uint32_t address) { return (ntohl(address) >> 24) == 127; }

// A dotted address; false for any other text.
inline bool isLoopbackAddress(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && isLoopbackAddress(address.s_addr);
}

}  // namespace gateway

#endif  // TESTBED_GATEWAY_LOOPBACK_ADDRESS_H_
