/* Hooks of the embedded stack, implemented by the port glue. */
#ifndef HR_LWIP_HOOKS_H
#define HR_LWIP_HOOKS_H

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initial sequence number of a new connection, from the system's CSPRNG. */
u32_t hr_lwip_tcp_isn(const ip_addr_t *local_ip, u16_t local_port, const ip_addr_t *remote_ip,
                      u16_t remote_port);
/* Every destination is reached through the tunnel netif. */
struct netif *hr_lwip_route(const ip4_addr_t *dest);

#ifdef __cplusplus
}
#endif

#endif /* HR_LWIP_HOOKS_H */
