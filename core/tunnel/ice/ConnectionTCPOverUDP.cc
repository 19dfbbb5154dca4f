/*
 * Carries one TCP stream of the embedded lwIP stack through an ICE tunnel. connect checks its
 * arguments and asks the tunnel for a stream slot; once that is granted, open binds a local port
 * and starts the handshake. lwIP then calls the static callbacks, which find the object through
 * its Holder. Written bytes wait in pending_ until the stack has send space; received ones gather
 * in arrived_ until a posted task delivers them. Work on the control block belongs to the loop
 * thread, so calls from other threads are posted there.
 */
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "core/http/BodyRoom.h"
#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/tunnel/ice/IcePortMap.h"
#include "core/tunnel/ice/TunnelViaICESpecific.h"

namespace {

constexpr std::uint8_t kPollTicks = 2;  // 1 s
// tcpWrite takes a 16-bit length; a larger piece would be cut by the cast in flushPending.
constexpr std::size_t kMaxWrite = 65535;

// Turns the exception for a missing runtime into null, so callers can fall back to acting
// directly.
std::shared_ptr<GlobalEnv> runtime() {
  try {
    return GlobalEnv::getInstance();
  } catch (const GlobalEnvNotPresentException&) {
    return nullptr;
  }
}

// True where the stack may be called now: the loop thread, or anywhere once
// no loop runs (the stack lock still serialises).
bool onStackThread(const std::shared_ptr<GlobalEnv>& env) { return !env || env->isLoopThread(); }

// Digits only, so signs, spaces and an empty text fail. Five digits keep value at 99999 or below
// until the range check: "65535" passes, "65536" and "0" do not. *port is written on success only.
bool parsePort(const std::string& text, std::uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

ConnectionTCPOverUDP::ConnectionTCPOverUDP(const std::shared_ptr<Tunnel>& tunnel)
    : Connection(tunnel), lwip_(LWIP::instance()) {}

ConnectionTCPOverUDP::~ConnectionTCPOverUDP() {
  clearEventHandler();
  releaseSlot();
  if (!holder_) return;
  // A control block still carrying the holder is aborted on the loop
  // thread; the task keeps the holder alive, and its own removal is posted
  // after this task.
  std::shared_ptr<Holder> holder = holder_;
  std::shared_ptr<LWIP> lwip = lwip_;
  auto abort = [holder, lwip] { lwip->abortByArgument(holder.get()); };
  std::shared_ptr<GlobalEnv> env = runtime();
  if (env) {
    env->execute(abort);
  } else {
    abort();
  }
}

std::uint32_t ConnectionTCPOverUDP::receiveWindowFor(int deviceType) {
  return deviceType == 1 ? kNarrowWindow : kDefaultWindow;
}

std::shared_ptr<TunnelViaICESpecific> ConnectionTCPOverUDP::tunnelICE() {
  return std::dynamic_pointer_cast<TunnelViaICESpecific>(getTunnel());
}

void ConnectionTCPOverUDP::connect(const std::string& host, const std::string& port, int) {
  std::shared_ptr<Tunnel> tunnel = getTunnel();
  if (!tunnel) throw std::logic_error("ConnectionTCPOverUDP::connect(): tun == NULL");
  // Set before the other checks, so an attempt that fails on a bad host or port uses the object up
  // too.
  if (used_.exchange(true)) {
    throw std::logic_error(
        "ConnectionTCPOverUDP::connect(): TCPOverUDPConnection can only be used once");
  }
  std::shared_ptr<TunnelViaICESpecific> ice = std::dynamic_pointer_cast<TunnelViaICESpecific>(tunnel);
  if (!ice) return postError("not an ICE tunnel");
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return postError("cannot resolve hostname " + host);
  }
  std::uint16_t portNumber = 0;
  if (!parsePort(port, &portNumber)) return postError("invalid port " + port);
  std::shared_ptr<ConnectionTCPOverUDP> self = shared_from_this();
  std::shared_ptr<GlobalEnv> env = runtime();
  if (onStackThread(env)) {
    setUp(ice, address.s_addr, portNumber);
  } else {
    env->execute([self, ice, address, portNumber] { self->setUp(ice, address.s_addr, portNumber); });
  }
}

void ConnectionTCPOverUDP::setUp(const std::shared_ptr<TunnelViaICESpecific>& tunnel,
                                 std::uint32_t address, std::uint16_t port) {
  if (!runtime()) return postError("Not connected.");
  if (closed_) return;
  // Weak, so a request still waiting for its slot does not keep a dropped connection alive.
  std::weak_ptr<ConnectionTCPOverUDP> weak = shared_from_this();
  slot_ = tunnel->requestStreamSlot([weak, address, port](bool held) {
    if (auto self = weak.lock()) self->onSlot(held, address, port);
  });
}

void ConnectionTCPOverUDP::onSlot(bool held, std::uint32_t address, std::uint16_t port) {
  if (closed_) return;  // closing gave the slot back
  if (!held) {
    // No slot was granted, so the ticket is forgotten and releaseSlot has nothing to give back.
    slot_ = 0;
    return postError(LWIP::errorString(ERR_ABRT));
  }
  std::shared_ptr<TunnelViaICESpecific> tunnel = tunnelICE();
  std::shared_ptr<GlobalEnv> env = runtime();
  if (!tunnel || !env) return failSetUp(LWIP::errorString(ERR_ABRT));
  open(tunnel, address, port);
}

// Tries local ports until one binds, in two rounds at most. If nextLocalPort yields 7, 8, 9 and
// then 7 again, that second 7 starts the reclaiming round and the third ends in ADDRESS_IN_USE.
void ConnectionTCPOverUDP::open(const std::shared_ptr<TunnelViaICESpecific>& tunnel,
                                std::uint32_t address, std::uint16_t port) {
  std::shared_ptr<ConnectionTCPOverUDP> self = shared_from_this();
  // The control block gets a raw pointer to the holder, so the holder must outlive it. Once it is
  // set, keepsWrites drops bytes whenever there is no control block.
  holder_ = Holder::create(self);
  ip4_addr_t local;
  local.addr = tunnel->gcLocalIP();
  ip4_addr_t remote;
  remote.addr = address;
  const std::uint32_t window = receiveWindowFor(tunnel->deviceType());
  const std::uint16_t first = tunnel->nextLocalPort();
  std::uint16_t candidate = first;
  // The first round takes a free port; the second frees one that streams
  // closed before still wait out (TIME-WAIT lasts minutes), so a burst
  // that ended never leaves the range unusable.
  bool reclaiming = false;
  for (;;) {
    std::shared_ptr<TunnelViaICESpecific> owner = IcePortMap::instance().findTunnel(candidate);
    if (!owner || owner == tunnel) {
      if (reclaiming) lwip_->reclaimPort(candidate, &remote, port);
      tcp_pcb* pcb = lwip_->tcpNew();
      if (pcb == nullptr) return failSetUp("cannot allocate tcp socket with lwip");
      lwip_->nagleDisable(pcb);
      lwip_->setReuseAddress(pcb);
      lwip_->tcpArg(pcb, holder_.get());
      lwip_->setReceiveWindowLimit(pcb, window);
      err_t err = lwip_->tcpBind(pcb, &local, candidate);
      if (err == ERR_OK) {
        // Registered before tcpConnect, so the port already leads to this tunnel when the
        // handshake starts.
        IcePortMap::instance().registerPort(candidate, tunnel);
        lwip_->tcpErr(pcb, &ConnectionTCPOverUDP::errorCallback);
        pcb_ = pcb;
        localPort_ = candidate;
        err = lwip_->tcpConnect(pcb, &remote, port, &ConnectionTCPOverUDP::connectedCallback);
        if (err == ERR_OK && pcb_ == pcb) {
          lwip_->setKeepAlive(pcb);
          lwip_->tcpPoll(pcb, &ConnectionTCPOverUDP::pollCallback, kPollTicks);
          tunnel->addConnection(self);
          // Bytes written while the slot was awaited go to the stack now; lwIP queues data before
          // the handshake has ended.
          if (pendingBytes() > 0) flushPending(pcb);
          return;
        }
        pcb_ = nullptr;
      }
      lwip_->close(pcb);
      // Only a port in use, found by the bind or by the connect, is worth trying another port for.
      if (err != ERR_USE) return failSetUp(LWIP::errorString(err));
    }
    candidate = tunnel->nextLocalPort();
    if (candidate == first) {
      if (reclaiming) return failSetUp("ADDRESS_IN_USE");
      reclaiming = true;
    }
  }
}

void ConnectionTCPOverUDP::failSetUp(const std::string& text) {
  releaseSlot();
  postError(text);
}

// The exchange lets failSetUp, closeNow and the destructor all call this, while a ticket goes back
// once.
void ConnectionTCPOverUDP::releaseSlot() {
  const std::uint64_t ticket = slot_.exchange(0);
  if (ticket == 0) return;
  if (std::shared_ptr<TunnelViaICESpecific> tunnel = tunnelICE()) tunnel->releaseStreamSlot(ticket);
}

// Posted, so the handler does not run inside connect or open; the task keeps the connection alive
// until then. Needs an owning shared_ptr.
void ConnectionTCPOverUDP::postError(const std::string& text) {
  std::shared_ptr<ConnectionTCPOverUDP> self = shared_from_this();
  auto raise = [self, text] { self->raiseError(text); };
  std::shared_ptr<GlobalEnv> env = runtime();
  if (env) {
    env->execute(raise);
  } else {
    callGuarded(raise, "connection error");
  }
}

void ConnectionTCPOverUDP::doWrite(const char* data, int length) {
  std::shared_ptr<GlobalEnv> env = runtime();
  // A direct write must not overtake posted ones: if another thread has posted "A" and the loop
  // thread now writes "B", the count is 1 and "B" is queued behind "A".
  if (onStackThread(env) && postedWrites_ == 0) {
    writeNow(data, static_cast<std::size_t>(length));
    return;
  }
  std::shared_ptr<ConnectionTCPOverUDP> self = weak_from_this().lock();
  if (!self) return;
  ++postedWrites_;
  // The one copy of the bytes travels with the task and becomes the
  // pending buffer when that is empty: large writes are not copied thrice.
  // Its room is fresh memory, faulted in huge pages when large.
  auto copy = std::make_shared<std::string>();
  bodyroom::reserve(copy.get(), static_cast<std::size_t>(length));
  copy->append(data, static_cast<std::size_t>(length));
  env->execute([self, copy] {
    --self->postedWrites_;
    self->writeNow(std::move(*copy));
  });
}

void ConnectionTCPOverUDP::pauseReading(bool paused) {
  std::shared_ptr<GlobalEnv> env = runtime();
  // Same test as in doWrite, so a pause requested after a posted write also takes effect after it.
  if (onStackThread(env) && postedWrites_ == 0) {
    applyReadPause(paused);
    return;
  }
  std::shared_ptr<ConnectionTCPOverUDP> self = weak_from_this().lock();
  if (!self) return;
  env->execute([self, paused] { self->applyReadPause(paused); });
}

// A pause holds back the window, not the delivery: bytes still arriving reach the handler, and the
// peer stalls once the window is full. Segments of 1400 and 600 bytes taken during a pause are
// given back as one 2000 on resuming.
void ConnectionTCPOverUDP::applyReadPause(bool paused) {
  readingPaused_ = paused;
  if (paused || withheld_ == 0) return;
  const std::uint32_t length = withheld_;
  withheld_ = 0;
  if (pcb_ == nullptr) return;
  lwip_->tcpRecved(pcb_, length);
  lwip_->tcpOutput(pcb_);  // the window update leaves now, not with the next segment
}

bool ConnectionTCPOverUDP::keepsWrites() const {
  // Before the stream opens (a slot may still be awaited) bytes wait; on a
  // closed or failed one they are dropped, as on a closed socket.
  return pcb_ != nullptr || (!closed_ && !holder_);
}

void ConnectionTCPOverUDP::writeNow(const char* data, std::size_t length) {
  if (!keepsWrites()) return;
  pending_.append(data, length);
  if (pcb_ != nullptr) flushPending(pcb_);
}

void ConnectionTCPOverUDP::writeNow(std::string&& data) {
  if (!keepsWrites()) return;
  if (pendingOffset_ == pending_.size()) {
    pending_ = std::move(data);
    pendingOffset_ = 0;
  } else {
    pending_.append(data);
  }
  if (pcb_ != nullptr) flushPending(pcb_);
}

// Moves as much of pending_ into the stack as its send space allows. The rest waits for
// sentCallback or pollCallback to call again.
err_t ConnectionTCPOverUDP::flushPending(tcp_pcb* pcb) {
  while (pendingOffset_ < pending_.size()) {
    const std::uint32_t space = lwip_->sendSpace(pcb);
    if (space == 0) break;
    const std::size_t piece = std::min<std::size_t>(
        {static_cast<std::size_t>(space), kMaxWrite, pending_.size() - pendingOffset_});
    // The stack copies the piece, so pending_ may be moved or erased right after. On failure the
    // offset stays and the same bytes are tried again later.
    if (lwip_->tcpWrite(pcb, pending_.data() + pendingOffset_, static_cast<std::uint16_t>(piece),
                        TCP_WRITE_FLAG_COPY) != ERR_OK) {
      break;
    }
    pendingOffset_ += piece;
    countSent(static_cast<int>(piece));
  }
  // The sent part is erased only when it exceeds half: with 100 bytes waiting, 60 sent leaves 40
  // moved to the front, while 40 sent moves nothing. An erase thus moves fewer bytes than were
  // sent.
  if (pendingOffset_ == pending_.size()) {
    pending_.clear();
    pendingOffset_ = 0;
  } else if (pendingOffset_ > pending_.size() / 2) {
    pending_.erase(0, pendingOffset_);
    pendingOffset_ = 0;
  }
  return lwip_->tcpOutput(pcb);
}

void ConnectionTCPOverUDP::close() {
  // Detached on the caller's thread already, before the posted closeNow gets its turn.
  clearEventHandler();
  std::shared_ptr<GlobalEnv> env = runtime();
  if (onStackThread(env)) {
    closeNow();
    return;
  }
  // Inside the destructor nothing is posted: it aborts the control block.
  std::shared_ptr<ConnectionTCPOverUDP> self = weak_from_this().lock();
  if (self) env->execute([self] { self->closeNow(); });
}

void ConnectionTCPOverUDP::closeNow() {
  clearEventHandler();
  // Stops a set-up task or slot callback that runs after the close.
  closed_ = true;
  releaseSlot();
  if (pcb_ != nullptr) {
    tcp_pcb* pcb = pcb_;
    pcb_ = nullptr;
    // True means the block was aborted rather than closed; it is remembered so that a running
    // callback can tell lwIP through callbackResult.
    if (lwip_->close(pcb)) abortedPcb_ = pcb;
  }
  pending_.clear();
  pendingOffset_ = 0;
  arrived_.clear();
  arrived_.shrink_to_fit();
  std::shared_ptr<ConnectionTCPOverUDP> self = weak_from_this().lock();
  std::shared_ptr<TunnelViaICESpecific> tunnel = tunnelICE();
  if (self && tunnel) tunnel->removeConnection(self);
}

err_t ConnectionTCPOverUDP::onConnected(tcp_pcb* pcb) {
  // Set before the handler hears of the connection, since it may write or close at once.
  lwip_->tcpRecv(pcb, &ConnectionTCPOverUDP::receiveCallback);
  lwip_->tcpSent(pcb, &ConnectionTCPOverUDP::sentCallback);
  callGuarded([this] { raiseConnected(); }, "connected handler");
  return callbackResult(pcb);
}

err_t ConnectionTCPOverUDP::onReceive(tcp_pcb* pcb, pbuf* data) {
  // lwIP passes a null pbuf for the peer's FIN. Bytes still gathered are delivered first, so the
  // handler sees them before the disconnect.
  if (data == nullptr) {
    deliverArrived();
    if (abortedPcb_ == pcb || closed_) return callbackResult(pcb);  // the handler closed
    callGuarded([this] { raiseDisconnected(); }, "disconnected handler");
    closeNow();
    return callbackResult(pcb);
  }
  // The window reopens as the bytes are taken, so a handler that closes the
  // stream leaves nothing unread and the close is a plain FIN.
  if (readingPaused_) {
    withheld_ += data->tot_len;
  } else {
    lwip_->tcpRecved(pcb, data->tot_len);
  }
  // Appended piece by piece: a resize would first fill the room with zeros.
  std::size_t left = data->tot_len;
  // tot_len covers the whole chain, len one piece: a chain of 1000 and 400 bytes has 1400 in its
  // first pbuf and is appended in two steps.
  for (const pbuf* q = data; q != nullptr && left > 0; q = q->next) {
    const std::size_t take = std::min<std::size_t>(q->len, left);
    arrived_.append(static_cast<const char*>(q->payload), take);
    left -= take;
  }
  pbuf_free(data);
  postDelivery();
  return ERR_OK;
}

// One task serves all segments that arrive before it runs, so the handler gets them as one batch.
void ConnectionTCPOverUDP::postDelivery() {
  if (deliveryPosted_) return;
  std::shared_ptr<GlobalEnv> env = runtime();
  if (!env) {
    deliverArrived();
    return;
  }
  deliveryPosted_ = true;
  std::weak_ptr<ConnectionTCPOverUDP> weak = weak_from_this();
  env->execute([weak] {
    if (auto self = weak.lock()) {
      // Cleared before the delivery, so bytes that arrive during it can post a new task.
      self->deliveryPosted_ = false;
      self->deliverArrived();
    }
  });
}

void ConnectionTCPOverUDP::deliverArrived() {
  if (arrived_.empty()) return;
  // The handler may close the connection, and closeNow empties arrived_; the local batch stays
  // valid while it is read.
  std::string batch;
  batch.swap(arrived_);
  callGuarded([this, &batch] { onData(batch.data(), static_cast<int>(batch.size())); }, "data handler");
  // The room is kept for the next pass unless the handler's calls refilled it.
  if (arrived_.empty() && !closed_) {
    batch.clear();
    arrived_.swap(batch);
  }
}

void ConnectionTCPOverUDP::onStackError(err_t err) {
  // The stack has freed the control block already; bytes that came before
  // the error are the handler's still.
  pcb_ = nullptr;
  deliverArrived();
  // Fetched before closeNow, which detaches the handler, so the error can still be reported.
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  closeNow();
  if (handler) {
    const std::string text = LWIP::errorString(err);
    callGuarded([&] { handler->error(text); }, "error handler");
  }
}

// lwIP must get ERR_ABRT from a callback that aborted its control block, or it would go on using
// freed memory. The mark is cleared so that a later block at the same address is not mistaken for
// it.
err_t ConnectionTCPOverUDP::callbackResult(tcp_pcb* pcb) {
  if (abortedPcb_ != pcb) return ERR_OK;
  abortedPcb_ = nullptr;
  return ERR_ABRT;
}

// The returned reference keeps the connection alive through the callback, even if the handler
// drops the last other one.
std::shared_ptr<ConnectionTCPOverUDP> ConnectionTCPOverUDP::lockHolder(void* arg) {
  return arg == nullptr ? nullptr : static_cast<Holder*>(arg)->lock();
}

// Ends a stream whose connection is gone. Argument and error callback are cleared first, because
// tcp_abort calls the error callback.
err_t ConnectionTCPOverUDP::abortOrphan(tcp_pcb* pcb) {
  tcp_arg(pcb, nullptr);
  tcp_err(pcb, nullptr);
  tcp_abort(pcb);
  return ERR_ABRT;
}

err_t ConnectionTCPOverUDP::connectedCallback(void* arg, tcp_pcb* pcb, err_t) {
  std::shared_ptr<ConnectionTCPOverUDP> self = lockHolder(arg);
  if (!self) return abortOrphan(pcb);
  return self->onConnected(pcb);
}

err_t ConnectionTCPOverUDP::receiveCallback(void* arg, tcp_pcb* pcb, pbuf* data, err_t) {
  std::shared_ptr<ConnectionTCPOverUDP> self = lockHolder(arg);
  if (!self) {
    // With ERR_ABRT, lwIP leaves freeing the pbuf to the callback.
    if (data != nullptr) pbuf_free(data);
    return abortOrphan(pcb);
  }
  return self->onReceive(pcb, data);
}

err_t ConnectionTCPOverUDP::sentCallback(void* arg, tcp_pcb* pcb, std::uint16_t) {
  std::shared_ptr<ConnectionTCPOverUDP> self = lockHolder(arg);
  if (!self) return abortOrphan(pcb);
  // Acknowledged bytes have made send space, so waiting ones can follow.
  self->flushPending(pcb);
  return self->callbackResult(pcb);
}

err_t ConnectionTCPOverUDP::pollCallback(void* arg, tcp_pcb* pcb) {
  std::shared_ptr<ConnectionTCPOverUDP> self = lockHolder(arg);
  if (!self) return abortOrphan(pcb);
  // Retries writes the stack refused when no acknowledgement is due that would trigger
  // sentCallback.
  if (self->pcb_ == pcb) self->flushPending(pcb);
  return self->callbackResult(pcb);
}

void ConnectionTCPOverUDP::errorCallback(void* arg, err_t err) {
  // lwIP passes no control block here, as it is freed already; without a connection nothing is
  // left to do.
  std::shared_ptr<ConnectionTCPOverUDP> self = lockHolder(arg);
  if (self) self->onStackError(err);
}

// Registers the class under two names; the statics make repeated calls harmless.
void registerConnectionTCPOverUDP() {
  using Registra =
      papa::registra<Connection, ConnectionTCPOverUDP, std::string, 1, std::shared_ptr<Tunnel>>;
  static Registra byClass("ConnectionTCPOverUDP");
  static Registra ice("ice");
}
