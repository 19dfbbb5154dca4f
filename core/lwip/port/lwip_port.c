/* The stack's hooks: random initial sequence numbers and the one route to
 * the tunnel netif (whose output the C++ glue installs, see LwipGlue.cc). */
#include <sys/random.h>

#include "lwip/netif.h"
#include "lwip_hooks.h"

struct netif hr_tunnel_netif;

u32_t hr_lwip_tcp_isn(const ip_addr_t *local_ip, u16_t local_port, const ip_addr_t *remote_ip,
                      u16_t remote_port) {
  (void)local_ip;
  (void)local_port;
  (void)remote_ip;
  (void)remote_port;
  u32_t isn = 0;
  unsigned char *p = (unsigned char *)&isn;
  size_t got = 0;
  while (got < sizeof(isn)) {
    ssize_t n = getrandom(p + got, sizeof(isn) - got, 0);
    if (n > 0) got += (size_t)n;
  }
  return isn;
}

struct netif *hr_lwip_route(const ip4_addr_t *dest) {
  (void)dest;
  return netif_is_up(&hr_tunnel_netif) ? &hr_tunnel_netif : NULL;
}
