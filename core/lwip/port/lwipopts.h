/* Options of the embedded TCP/IP stack that carries TCP streams through the
 * ICE tunnel: TCP only, raw callback API, no operating system, memory from
 * the C allocator. Segments leave through one netif whose output hands them
 * to the tunnel (see LwipGlue.cc) and enter through LWIP::input. */
#ifndef HR_LWIPOPTS_H
#define HR_LWIPOPTS_H

#define NO_SYS                  1
#define LWIP_TIMERS             0
#define SYS_LIGHTWEIGHT_PROT    0
#define LWIP_NETCONN            0
#define LWIP_SOCKET             0
#define LWIP_ARP                0
#define LWIP_ETHERNET           0
#define LWIP_ICMP               0
#define LWIP_RAW                0
#define LWIP_UDP                0
#define LWIP_DHCP               0
#define LWIP_AUTOIP             0
#define LWIP_IGMP               0
#define LWIP_DNS                0
#define LWIP_IPV4               1
#define LWIP_IPV6               0
#define IP_FORWARD              0
#define IP_REASSEMBLY           0
#define IP_FRAG                 0
#define LWIP_NETIF_LOOPBACK     0
#define LWIP_HAVE_LOOPIF        0
#define LWIP_STATS              0
#define LWIP_TCP                1
/* The system provides htons and friends to our code. */
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1

/* The C allocator for everything; the pool counts below only satisfy the
 * stack's own consistency checks. */
#define MEM_LIBC_MALLOC         1
#define MEMP_MEM_MALLOC         1
#define MEM_ALIGNMENT           8
#define MEMP_NUM_TCP_PCB        1024
#define MEMP_NUM_TCP_SEG        4096
#define PBUF_POOL_SIZE          64

/* Send buffer of 512 KiB: a far kernel that acknowledges every 32 segments
 * or so and the scheduling delay of the gateway's hop make round trips of
 * several milliseconds on one host, and 160 KiB in flight held uploads to
 * that. Queue entries for the buffer cut in segments of 536 bytes (bytes
 * written before the peer's MSS is known). The receive window is the most
 * the scale of 4 can announce (about 1 MiB): downloads acknowledged once per
 * loop pass left the device's sender waiting for window a third of the time
 * at 512 KiB. */
#define TCP_MSS                 1414
#define LWIP_WND_SCALE          1
#define TCP_RCV_SCALE           4
#define TCP_WND                 1048560
#define TCP_SND_BUF             524288
#define TCP_SND_QUEUELEN        1024
#define TCP_SNDLOWAT            (TCP_MSS * 4)
#define TCP_TTL                 255
#define TCP_QUEUE_OOSEQ         1
#define LWIP_TCP_KEEPALIVE      1
#define TCP_KEEPIDLE_DEFAULT    7200000UL
#define TCP_KEEPINTVL_DEFAULT   75000UL
#define TCP_KEEPCNT_DEFAULT     9U
#define TCP_TMR_INTERVAL        250
#define SO_REUSE                1
#define LWIP_CALLBACK_API       1
#define TCP_CALCULATE_EFF_SEND_MSS 1

/* Checksums of received segments are checked over the pseudo-header, as the
 * far end's kernel computes them; outgoing ones are computed. */
#define CHECKSUM_CHECK_IP       0

/* Hooks provided by the port glue (LwipGlue.cc). */
#define LWIP_HOOK_FILENAME      "lwip_hooks.h"
#define LWIP_HOOK_TCP_ISN(local_ip, local_port, remote_ip, remote_port) \
  hr_lwip_tcp_isn(local_ip, local_port, remote_ip, remote_port)
#define LWIP_HOOK_IP4_ROUTE(dest) hr_lwip_route(dest)

#endif /* HR_LWIPOPTS_H */
