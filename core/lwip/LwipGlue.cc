#include "core/lwip/LwipGlue.h"

#include <atomic>
#include <cstring>
#include <exception>

#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/ip4.h"

extern "C" struct netif hr_tunnel_netif;  // port/lwip_port.c

namespace {

// The stack's option parser reads the length byte of an option whose kind
// is the header's last byte, one byte past the header; a zero (end of
// options) behind every segment keeps that read inside the buffer.
constexpr int kGuard = 1;
constexpr int kMaxSegment = 0xFFFF - IP_HLEN - kGuard;

std::atomic<LwipGlueOutput> output{nullptr};

// The stack's IP layer calls this with its IPv4 header in front; the tunnel
// carries the TCP segment alone.
err_t tunnelNetifOutput(netif*, pbuf* packet, const ip4_addr_t* destination) {
  if (pbuf_remove_header(packet, IP_HLEN) != 0) return ERR_BUF;
  err_t result = ERR_OK;
  try {
    LwipGlueOutput send = output.load();
    if (send != nullptr) result = static_cast<err_t>(send(packet, destination));
  } catch (const std::exception&) {
    result = ERR_IF;  // nothing may unwind through the stack
  }
  pbuf_add_header(packet, IP_HLEN);
  return result;
}

err_t tunnelNetifInit(netif* nif) {
  nif->name[0] = 't';
  nif->name[1] = 'u';
  nif->output = tunnelNetifOutput;
  nif->mtu = 0;  // the tunnel's datagrams are sized by the segment size alone
  nif->flags = 0;
  return ERR_OK;
}

err_t unusedNetifInput(pbuf* packet, netif*) {
  pbuf_free(packet);
  return ERR_OK;
}

}  // namespace

void lwipGlueSetOutput(LwipGlueOutput installed) { output.store(installed); }

void lwipGlueAddNetif() {
  netif_add(&hr_tunnel_netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, nullptr,
            tunnelNetifInit, unusedNetifInput);
  netif_set_up(&hr_tunnel_netif);
  netif_set_link_up(&hr_tunnel_netif);
}

void lwipGlueInput(pbuf* packet) {
  const ip_hdr* header = static_cast<const ip_hdr*>(packet->payload);
  ip_data.current_netif = &hr_tunnel_netif;
  ip_data.current_input_netif = &hr_tunnel_netif;
  ip_data.current_ip4_header = header;
  ip_data.current_ip_header_tot_len = IP_HLEN;
  ip4_addr_t source;
  ip4_addr_t destination;
  ip4_addr_copy(source, header->src);
  ip4_addr_copy(destination, header->dest);
  ip_addr_copy_from_ip4(ip_data.current_iphdr_src, source);
  ip_addr_copy_from_ip4(ip_data.current_iphdr_dest, destination);
  if (pbuf_remove_header(packet, IP_HLEN) == 0) {
    tcp_input(packet, &hr_tunnel_netif);
  } else {
    pbuf_free(packet);
  }
  ip_data.current_netif = nullptr;
  ip_data.current_input_netif = nullptr;
  ip_data.current_ip4_header = nullptr;
  ip_data.current_ip_header_tot_len = 0;
  ip_addr_set_zero_ip4(&ip_data.current_iphdr_src);
  ip_addr_set_zero_ip4(&ip_data.current_iphdr_dest);
}

pbuf* tunnelPacketToPbuf(const ip4_addr_t* destination, const ip4_addr_t* source,
                         const void* segment, int length) {
  if (length < 0 || length > kMaxSegment || (segment == nullptr && length > 0)) return nullptr;
  const unsigned total = static_cast<unsigned>(length + IP_HLEN);
  pbuf* packet = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(total + kGuard), PBUF_RAM);
  if (packet == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(packet->payload);
  std::memset(bytes, 0, IP_HLEN);
  bytes[total] = 0;
  // One piece: shortening it in place keeps the guard byte allocated.
  packet->len = packet->tot_len = static_cast<u16_t>(total);
  bytes[0] = 0x45;
  bytes[2] = static_cast<unsigned char>(total >> 8);
  bytes[3] = static_cast<unsigned char>(total & 0xFF);
  bytes[9] = IP_PROTO_TCP;
  std::memcpy(bytes + 12, &source->addr, 4);
  std::memcpy(bytes + 16, &destination->addr, 4);
  if (length > 0) std::memcpy(bytes + IP_HLEN, segment, static_cast<size_t>(length));
  return packet;
}
