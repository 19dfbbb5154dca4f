// The one embedded TCP/IP stack of the process, reached only through this
// facade: every call takes the stack lock for one stack call. The lock is
// recursive because the stack's callbacks, which run inside input and
// tcpTimer with the lock held, call the facade again.
//
// Invariants:
// - The stack is process-wide state, so there is one facade per process
//   (instance); the runtime object holds it, initialises it once (init) and
//   drives its timer every 0.25 s on the event-loop thread.
// - Stack calls are made on the event-loop thread (a runtime object that has
//   stopped runs its last work on its caller; the lock still serialises).
// - No C++ exception is thrown by the facade; results are the stack's error
//   codes (lwip/err.h).
#ifndef CORE_LWIP_LWIP_H_
#define CORE_LWIP_LWIP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lwip/tcp.h"

class LWIP {
 public:
  // The facade of the process's stack; made on first use, never destroyed
  // while a holder exists.
  static std::shared_ptr<LWIP> instance();

  virtual ~LWIP() = default;
  LWIP(const LWIP&) = delete;
  LWIP& operator=(const LWIP&) = delete;

  // The first call initialises the stack and the tunnel netif: true. Later
  // calls do nothing: false.
  bool init();

  tcp_pcb* tcpNew();
  err_t tcpBind(tcp_pcb* pcb, const ip4_addr_t* address, std::uint16_t port);
  err_t tcpConnect(tcp_pcb* pcb, const ip4_addr_t* address, std::uint16_t port,
                   tcp_connected_fn connected);
  err_t tcpWrite(tcp_pcb* pcb, const void* data, std::uint16_t length, std::uint8_t flags);
  err_t tcpOutput(tcp_pcb* pcb);
  // The stack takes at most 65535 bytes per call: larger counts go in pieces.
  void tcpRecved(tcp_pcb* pcb, std::uint32_t length);
  void tcpArg(tcp_pcb* pcb, void* argument);
  void tcpErr(tcp_pcb* pcb, tcp_err_fn callback);
  void tcpRecv(tcp_pcb* pcb, tcp_recv_fn callback);
  void tcpSent(tcp_pcb* pcb, tcp_sent_fn callback);
  // interval in the stack's coarse ticks (0.5 s).
  void tcpPoll(tcp_pcb* pcb, tcp_poll_fn callback, std::uint8_t interval);
  void tcpAbandon(tcp_pcb* pcb, int reset);
  void nagleDisable(tcp_pcb* pcb);
  // Socket options, set before bind (reuse) and after connect (keep-alive).
  void setReuseAddress(tcp_pcb* pcb);
  void setKeepAlive(tcp_pcb* pcb);
  // The receive window of this control block, at most the stack's TCP_WND;
  // set before connect.
  void setReceiveWindowLimit(tcp_pcb* pcb, std::uint32_t limit);
  // Bytes the send buffer takes now: 0 when either its bytes or its segment
  // queue are used up.
  std::uint32_t sendSpace(tcp_pcb* pcb);
  bool isClosed(tcp_pcb* pcb);
  // Removes the callbacks and closes at once; when the stack cannot (out of
  // memory) the control block is aborted instead: true (a stack callback of
  // this control block must then return ERR_ABRT). Either way the caller
  // forgets it.
  bool close(tcp_pcb* pcb);
  // Aborts the control block whose callback argument is `argument`, if the
  // stack still has one; its callbacks are removed first.
  void abortByArgument(void* argument);
  // Frees the port for a new stream to remote: aborts the control blocks on
  // localPort towards that address that their owner closed already and
  // that only wait out the close (TIME-WAIT, or an unacknowledged FIN).
  // True when one went.
  bool reclaimPort(std::uint16_t localPort, const ip4_addr_t* remote, std::uint16_t remotePort);
  // Control blocks the stack holds now: bound, connecting, open or waiting
  // out TIME-WAIT.
  std::size_t controlBlockCount();
  // Aborts every control block (the runtime object stops).
  void abortAll();

  // A packet with a 20-byte IPv4 header in front of a TCP segment (see
  // tunnelPacketToPbuf). Takes the pbuf.
  void input(pbuf* packet);
  void tcpTimer();

  // The stack's text for an error code ("Connection reset.").
  static const char* errorString(int code);

 private:
  LWIP() = default;

  std::recursive_mutex mutex_;
  bool initialised_ = false;
};

#endif  // CORE_LWIP_LWIP_H_
