#include "source_filter.h"

#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>

namespace gateway {

namespace {

// A UDP socket's filter sees the UDP header at offset 0 and the IPv4 header
// through the network-header base.
const uint32_t kSourceAddress = static_cast<uint32_t>(SKF_NET_OFF) + 12;
const uint32_t kSourcePort = 0;

sock_filter statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { return sock_filter{code, jt, jf, k}; }

}  // namespace

bool attachSourceFilter(int fd, const std::vector<sockaddr_in>& allowed) {
  if (allowed.size() > kMaxFilterSources) return false;
  // Per source: load the address, skip on mismatch; load the port, accept on
  // a match. Past the last source: drop.
  std::vector<sock_filter> program;
  const size_t accept = 4 * allowed.size() + 1;
  for (const sockaddr_in& a : allowed) {
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, kSourceAddress));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, ntohl(a.sin_addr.s_addr), 0, 2));
    program.push_back(statement(BPF_LD | BPF_H | BPF_ABS, kSourcePort));
    const size_t next = program.size() + 1;
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, ntohs(a.sin_port), static_cast<uint8_t>(accept - next), 0));
  }
  program.push_back(statement(BPF_RET | BPF_K, 0));
  program.push_back(statement(BPF_RET | BPF_K, 0xffffffff));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

bool detachSourceFilter(int fd) {
  int unused = 0;
  return setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 || errno == ENOENT;
}

uint64_t socketDrops(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
    return 0;
  return info[SK_MEMINFO_DROPS];
}

}  // namespace gateway
