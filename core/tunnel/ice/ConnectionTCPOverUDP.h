// ConnectionTCPOverUDP: a TCP stream to a device behind a gateway, run by the
// embedded stack (LWIP) and carried in an ICE tunnel's datagrams. Made by
// the keys "ConnectionTCPOverUDP" and "ice" with the tunnel; the host is the
// device's dotted IPv4 address on the gateway's network.
//
// Connect first waits for one of the tunnel's stream slots (in order; a
// close ends the wait), then binds a port of the tunnel's range that no
// other tunnel registered (the next one when the stack says it is in use;
// when every one is, a port whose earlier stream only waits out its close
// is taken back), registers it with the runtime object so the stack's
// output finds the tunnel, limits the receive window by the gateway's
// device type (2828 bytes for type 1) and
// sends the SYN. Bytes the stack's send buffer cannot take wait in the
// pending buffer, which is flushed from the front on every acknowledgement
// and every poll, so a new write never overtakes older bytes.
//
// Received bytes are gathered while the loop's pass reads datagrams and
// reach the handler once, in order, in a task posted for after it: one
// call per wake-up instead of one per segment. The end of the stream and
// a stack error hand over what was gathered first; a close drops it.
//
// Invariants:
// - The control block and the pending buffer are used on the event-loop
//   thread only: work from other threads (connect's set-up, writes, close)
//   is posted there, in order.
// - The stack's callbacks reach this object through a weak holder; one that
//   finds the object gone aborts its control block and returns ERR_ABRT. No
//   exception crosses a stack callback.
// - The connection is in its tunnel's set from a successful set-up until
//   close or a stack error; the tunnel then holds it.
// - The stream slot is held from its grant until close, a stack error, a
//   failed set-up or destruction, whichever comes first.
#ifndef CORE_TUNNEL_ICE_CONNECTIONTCPOVERUDP_H_
#define CORE_TUNNEL_ICE_CONNECTIONTCPOVERUDP_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/lwip/LWIP.h"
#include "core/net/Connection.h"
#include "core/runtime/LibeventCallback.h"

class TunnelViaICESpecific;

class ConnectionTCPOverUDP : public Connection,
                             public std::enable_shared_from_this<ConnectionTCPOverUDP> {
 public:
  static constexpr std::uint32_t kNarrowWindow = 2828;
  static constexpr std::uint32_t kDefaultWindow = TCP_WND;

  explicit ConnectionTCPOverUDP(const std::shared_ptr<Tunnel>& tunnel);
  ~ConnectionTCPOverUDP() override;

  // Throws std::logic_error without a tunnel or on a second call; every
  // other failure is an error event: "not an ICE tunnel", "cannot resolve
  // hostname <host>", "invalid port <port>", "ADDRESS_IN_USE", the stack's
  // text.
  void connect(const std::string& host, const std::string& port, int) override;
  void close() override;
  // Paused, received bytes are not acknowledged as read, so the window the
  // device sees closes; resuming opens it by what was withheld.
  void pauseReading(bool paused) override;

  // The receive window of a gateway's device type.
  static std::uint32_t receiveWindowFor(int deviceType);
  // The tunnel as an ICE tunnel; empty when gone or of another kind.
  std::shared_ptr<TunnelViaICESpecific> tunnelICE();
  // Loop thread: the port bound and the bytes still pending.
  std::uint16_t localPort() const { return localPort_; }
  std::size_t pendingBytes() const { return pending_.size() - pendingOffset_; }

 protected:
  void doWrite(const char* data, int length) override;

 private:
  using Holder = LibeventCallback<ConnectionTCPOverUDP>;

  static err_t connectedCallback(void* arg, tcp_pcb* pcb, err_t err);
  static err_t receiveCallback(void* arg, tcp_pcb* pcb, pbuf* data, err_t err);
  static err_t sentCallback(void* arg, tcp_pcb* pcb, std::uint16_t length);
  static err_t pollCallback(void* arg, tcp_pcb* pcb);
  static void errorCallback(void* arg, err_t err);
  static std::shared_ptr<ConnectionTCPOverUDP> lockHolder(void* arg);
  static err_t abortOrphan(tcp_pcb* pcb);

  // Waits for a stream slot of the tunnel, then opens.
  void setUp(const std::shared_ptr<TunnelViaICESpecific>& tunnel, std::uint32_t address,
             std::uint16_t port);
  void onSlot(bool held, std::uint32_t address, std::uint16_t port);
  void open(const std::shared_ptr<TunnelViaICESpecific>& tunnel, std::uint32_t address, std::uint16_t port);
  void failSetUp(const std::string& text);
  void releaseSlot();
  err_t onConnected(tcp_pcb* pcb);
  err_t onReceive(tcp_pcb* pcb, pbuf* data);
  // Hands the gathered bytes to the handler at the end of the loop's pass.
  void postDelivery();
  void deliverArrived();
  err_t flushPending(tcp_pcb* pcb);
  void onStackError(err_t err);
  bool keepsWrites() const;
  void writeNow(const char* data, std::size_t length);
  void writeNow(std::string&& data);
  void applyReadPause(bool paused);
  void closeNow();
  // Raises error later on the loop thread.
  void postError(const std::string& text);
  err_t callbackResult(tcp_pcb* pcb);

  const std::shared_ptr<LWIP> lwip_;
  tcp_pcb* pcb_ = nullptr;
  tcp_pcb* abortedPcb_ = nullptr;  // aborted by a close inside its own callback
  std::uint16_t localPort_ = 0;
  std::string pending_;
  std::size_t pendingOffset_ = 0;  // bytes at the front already taken
  std::string arrived_;            // received, not yet handed over (loop thread)
  bool deliveryPosted_ = false;
  bool readingPaused_ = false;
  std::uint32_t withheld_ = 0;  // received while paused, window not yet reopened
  std::shared_ptr<Holder> holder_;
  std::atomic<std::uint64_t> slot_{0};  // the tunnel's stream slot, held or awaited
  bool closed_ = false;                 // loop thread
  std::atomic<bool> used_{false};
  std::atomic<int> postedWrites_{0};
};

// "ConnectionTCPOverUDP" and "ice".
void registerConnectionTCPOverUDP();

#endif  // CORE_TUNNEL_ICE_CONNECTIONTCPOVERUDP_H_
