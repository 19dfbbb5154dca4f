/*
 * Serialises access to the stack's global control block lists and keeps the link between a control
 * block and its owner. init must come first: until then input frees its packet, and tcpTimer and
 * abortAll do nothing. Packets go from input through the glue into the stack, which calls the
 * owners' callbacks. The callback argument names the owner: abortByArgument searches for it, close
 * clears it, and reclaimPort takes a null one as the sign that the owner has let go.
 */
#include "core/lwip/LWIP.h"

#include <algorithm>

#include "core/lwip/LwipGlue.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/prot/ip4.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Without its error callback a control block can be aborted later without a call into an owner
// that may be gone.
void detachCallbacks(tcp_pcb* pcb) {
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  tcp_poll(pcb, nullptr, 0);
}

tcp_pcb* findByArgument(tcp_pcb* list, void* argument) {
  for (tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) {
    if (pcb->callback_arg == argument) return pcb;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<LWIP> LWIP::instance() {
  // Never destroyed: a loop thread may still use it while the process exits.
  static auto* facade = new std::shared_ptr<LWIP>(new LWIP());
  return *facade;
}

bool LWIP::init() {
  Lock lock(mutex_);
  if (initialised_) return false;
  lwip_init();
  lwipGlueAddNetif();
  initialised_ = true;
  return true;
}

tcp_pcb* LWIP::tcpNew() {
  Lock lock(mutex_);
  return tcp_new_ip_type(IPADDR_TYPE_V4);
}

err_t LWIP::tcpBind(tcp_pcb* pcb, const ip4_addr_t* address, std::uint16_t port) {
  Lock lock(mutex_);
  ip_addr_t ip;
  ip_addr_copy_from_ip4(ip, *address);
  return tcp_bind(pcb, &ip, port);
}

err_t LWIP::tcpConnect(tcp_pcb* pcb, const ip4_addr_t* address, std::uint16_t port,
                       tcp_connected_fn connected) {
  Lock lock(mutex_);
  ip_addr_t ip;
  ip_addr_copy_from_ip4(ip, *address);
  return tcp_connect(pcb, &ip, port, connected);
}

err_t LWIP::tcpWrite(tcp_pcb* pcb, const void* data, std::uint16_t length, std::uint8_t flags) {
  Lock lock(mutex_);
  // tcp_write only queues. Without TCP_WRITE_FLAG_COPY in flags the stack refers to data itself,
  // which must then stay unchanged until it is acknowledged.
  return tcp_write(pcb, data, length, flags);
}

err_t LWIP::tcpOutput(tcp_pcb* pcb) {
  Lock lock(mutex_);
  return tcp_output(pcb);
}

void LWIP::tcpRecved(tcp_pcb* pcb, std::uint32_t length) {
  Lock lock(mutex_);
  // A count of 150000 goes as 65535, 65535 and 18930; a plain cast to 16 bits would lose most of
  // it.
  while (length > 0) {
    std::uint16_t piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 65535));
    tcp_recved(pcb, piece);
    length -= piece;
  }
}

void LWIP::tcpArg(tcp_pcb* pcb, void* argument) {
  Lock lock(mutex_);
  tcp_arg(pcb, argument);
}

void LWIP::tcpErr(tcp_pcb* pcb, tcp_err_fn callback) {
  Lock lock(mutex_);
  tcp_err(pcb, callback);
}

void LWIP::tcpRecv(tcp_pcb* pcb, tcp_recv_fn callback) {
  Lock lock(mutex_);
  tcp_recv(pcb, callback);
}

void LWIP::tcpSent(tcp_pcb* pcb, tcp_sent_fn callback) {
  Lock lock(mutex_);
  tcp_sent(pcb, callback);
}

void LWIP::tcpPoll(tcp_pcb* pcb, tcp_poll_fn callback, std::uint8_t interval) {
  Lock lock(mutex_);
  tcp_poll(pcb, callback, interval);
}

void LWIP::tcpAbandon(tcp_pcb* pcb, int reset) {
  Lock lock(mutex_);
  tcp_abandon(pcb, reset);
}

void LWIP::nagleDisable(tcp_pcb* pcb) {
  Lock lock(mutex_);
  tcp_nagle_disable(pcb);
}

void LWIP::setReuseAddress(tcp_pcb* pcb) {
  Lock lock(mutex_);
  ip_set_option(pcb, SOF_REUSEADDR);
}

void LWIP::setKeepAlive(tcp_pcb* pcb) {
  Lock lock(mutex_);
  ip_set_option(pcb, SOF_KEEPALIVE);
}

void LWIP::setReceiveWindowLimit(tcp_pcb* pcb, std::uint32_t limit) {
  Lock lock(mutex_);
  tcpwnd_size_t value = static_cast<tcpwnd_size_t>(std::min<std::uint32_t>(limit, TCP_WND));
  pcb->rcv_wnd_limit = value;
  // The window field of a SYN is not scaled, so the window starts at 65535 at most: a limit of
  // 1048560 is kept in rcv_wnd_limit while rcv_wnd begins at 65535.
  pcb->rcv_wnd = pcb->rcv_ann_wnd = TCPWND_MIN16(value);
}

std::uint32_t LWIP::sendSpace(tcp_pcb* pcb) {
  Lock lock(mutex_);
  // A write takes one queue entry per segment, and one more for a piece
  // that extends the last segment.
  const unsigned queued = tcp_sndqueuelen(pcb);
  // With 1023 of 1024 entries queued the result is already 0, which also keeps the unsigned
  // subtraction below from wrapping.
  if (queued + 1 >= TCP_SND_QUEUELEN) return 0;
  // With 1000 entries queued and an MSS of 1414 this is 23 * 1414 = 32522 bytes, even if the byte
  // buffer has more room.
  const std::uint32_t bySegments = (TCP_SND_QUEUELEN - queued - 1) * static_cast<std::uint32_t>(pcb->mss);
  return std::min<std::uint32_t>(tcp_sndbuf(pcb), bySegments);
}

bool LWIP::isClosed(tcp_pcb* pcb) {
  Lock lock(mutex_);
  return pcb->state == CLOSED;
}

bool LWIP::close(tcp_pcb* pcb) {
  Lock lock(mutex_);
  detachCallbacks(pcb);
  if (tcp_close(pcb) == ERR_OK) return false;
  tcp_abort(pcb);
  return true;
}

void LWIP::abortByArgument(void* argument) {
  // A null argument would match a control block that close detached, and abort a stream still
  // sending its last bytes.
  if (argument == nullptr) return;
  Lock lock(mutex_);
  tcp_pcb* pcb = findByArgument(tcp_active_pcbs, argument);
  if (pcb == nullptr) pcb = findByArgument(tcp_bound_pcbs, argument);
  if (pcb == nullptr) pcb = findByArgument(tcp_tw_pcbs, argument);
  if (pcb == nullptr) return;
  detachCallbacks(pcb);
  tcp_abort(pcb);
}

bool LWIP::reclaimPort(std::uint16_t localPort, const ip4_addr_t* remote, std::uint16_t remotePort) {
  Lock lock(mutex_);
  auto lingers = [&](const tcp_pcb* pcb) {
    if (pcb->local_port != localPort || pcb->remote_port != remotePort ||
        !ip4_addr_cmp(ip_2_ip4(&pcb->remote_ip), remote)) {
      return false;
    }
    if (pcb->state == TIME_WAIT) return true;
    // Closed by its owner (LWIP::close detached it) and still finishing.
    const bool closing = pcb->state == FIN_WAIT_1 || pcb->state == FIN_WAIT_2 ||
                         pcb->state == CLOSING || pcb->state == LAST_ACK;
    // A half-closed block with an argument still has an owner that may be reading, so it stays.
    return closing && pcb->callback_arg == nullptr;
  };
  bool reclaimed = false;
  for (tcp_pcb** list : {&tcp_tw_pcbs, &tcp_active_pcbs}) {
    tcp_pcb* pcb = *list;
    while (pcb != nullptr) {
      // Read first, because tcp_abort unlinks and frees the control block.
      tcp_pcb* next = pcb->next;
      if (lingers(pcb)) {
        tcp_abort(pcb);
        reclaimed = true;
      }
      pcb = next;
    }
  }
  return reclaimed;
}

std::size_t LWIP::controlBlockCount() {
  Lock lock(mutex_);
  std::size_t count = 0;
  for (tcp_pcb* list : {tcp_active_pcbs, tcp_bound_pcbs, tcp_tw_pcbs}) {
    for (tcp_pcb* pcb = list; pcb != nullptr; pcb = pcb->next) ++count;
  }
  return count;
}

// Each abort takes the head off its list, which ends the loops. Callbacks stay attached, so the
// stack may call an owner's error callback with the lock held. initialised_ stays true, so a later
// init returns false.
void LWIP::abortAll() {
  Lock lock(mutex_);
  if (!initialised_) return;
  while (tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
  while (tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
  while (tcp_bound_pcbs != nullptr) tcp_abort(tcp_bound_pcbs);
}

void LWIP::input(pbuf* packet) {
  if (packet == nullptr) return;
  Lock lock(mutex_);
  // Only the first buffer of a chain counts here, since lwipGlueInput reads the whole IPv4 header
  // from its payload.
  if (!initialised_ || packet->len < IP_HLEN) {
    pbuf_free(packet);
    return;
  }
  lwipGlueInput(packet);
}

void LWIP::tcpTimer() {
  Lock lock(mutex_);
  // The stack runs its slow timer on each second call, so calls 0.25 s apart give the 0.5 s ticks
  // of tcpPoll.
  if (initialised_) tcp_tmr();
}

const char* LWIP::errorString(int code) {
  switch (code) {
    case ERR_OK: return "Ok.";
    case ERR_MEM: return "Out of memory error.";
    case ERR_BUF: return "Buffer error.";
    case ERR_TIMEOUT: return "Timeout.";
    case ERR_RTE: return "Routing problem.";
    case ERR_INPROGRESS: return "Operation in progress.";
    case ERR_VAL: return "Illegal value.";
    case ERR_WOULDBLOCK: return "Operation would block.";
    case ERR_USE: return "Address in use.";
    case ERR_ALREADY: return "Already connecting.";
    case ERR_ISCONN: return "Already connected.";
    case ERR_CONN: return "Not connected.";
    case ERR_IF: return "Low-level netif error.";
    case ERR_ABRT: return "Connection aborted.";
    case ERR_RST: return "Connection reset.";
    case ERR_CLSD: return "Connection closed.";
    case ERR_ARG: return "Illegal argument.";
    default: return "Unknown error.";
  }
}
