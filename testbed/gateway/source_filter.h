// A firewall on one UDP socket: a classic BPF socket filter that lets in
// only datagrams from the given IPv4 addresses and ports, so the kernel
// drops the rest before the socket's owner ever reads them. Drops are
// counted by the kernel (SO_MEMINFO), with the socket's other drops.
#ifndef TESTBED_GATEWAY_SOURCE_FILTER_H_
#define TESTBED_GATEWAY_SOURCE_FILTER_H_

#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace gateway {

// At most this many sources fit one filter.
const size_t kMaxFilterSources = 32;

// Replaces the socket's filter; false when the kernel refuses it or there
// are too many sources (none at all lets nothing in).
bool attachSourceFilter(int fd, const std::vector<sockaddr_in>& allowed);
bool detachSourceFilter(int fd);
// Datagrams the kernel dropped for this socket so far.
uint64_t socketDrops(int fd);

}  // namespace gateway

#endif  // TESTBED_GATEWAY_SOURCE_FILTER_H_
