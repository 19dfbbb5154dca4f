#include "support/stack_peer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/tunnel/ice/IcePortMap.h"

namespace testsupport {

namespace {

// Hands each datagram to the receiving tunnels in a task of its own: the
// stack is never entered again from inside its own output.
class LoopPath : public DatagramPath {
 public:
  using Targets = std::function<std::vector<std::shared_ptr<DatagramTestTunnel>>()>;
  explicit LoopPath(Targets targets) : targets_(std::move(targets)) {}
  int send(const std::uint8_t* data, std::size_t length) override {
    auto copy = std::make_shared<std::vector<std::uint8_t>>(data, data + length);
    Targets targets = targets_;
    std::shared_ptr<GlobalEnv> env;
    try {
      env = GlobalEnv::getInstance();
    } catch (const GlobalEnvNotPresentException&) {
      return -1;  // the loop has gone: nothing is delivered any more
    }
    env->execute([targets, copy] {
      for (const auto& tunnel : targets()) tunnel->onDatagram(copy->data(), copy->size());
    });
    return static_cast<int>(length);
  }

 private:
  Targets targets_;
};

std::uint32_t addressOf(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

}  // namespace

struct StackPeerCallbacks {
  static err_t accept(void* arg, tcp_pcb* pcb, err_t err) {
    if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
    tcp_arg(pcb, arg);
    tcp_recv(pcb, &StackPeerCallbacks::receive);
    tcp_err(pcb, &StackPeerCallbacks::error);
    static_cast<StackPeer*>(arg)->opened();
    return ERR_OK;
  }
  static err_t receive(void* arg, tcp_pcb* pcb, pbuf* data, err_t) {
    auto* peer = static_cast<StackPeer*>(arg);
    if (data == nullptr) {
      tcp_arg(pcb, nullptr);
      tcp_recv(pcb, nullptr);
      tcp_err(pcb, nullptr);
      if (peer != nullptr) peer->closed();
      if (tcp_close(pcb) != ERR_OK) {
        tcp_abort(pcb);
        return ERR_ABRT;
      }
      return ERR_OK;
    }
    for (pbuf* piece = data; piece != nullptr; piece = piece->next) {
      tcp_write(pcb, piece->payload, piece->len, TCP_WRITE_FLAG_COPY);
      if (piece->len == piece->tot_len) break;
    }
    tcp_recved(pcb, data->tot_len);
    pbuf_free(data);
    tcp_output(pcb);
    return ERR_OK;
  }
  static void error(void* arg, err_t) {
    if (arg != nullptr) static_cast<StackPeer*>(arg)->closed();
  }
};

StackPeer::StackPeer(const StackPeerSettings& settings) : settings_(settings) {}

StackPeer::~StackPeer() { stop(); }

std::shared_ptr<DatagramTestTunnel> StackPeer::makeTunnel() {
  auto gateway = std::make_shared<GatewayClient>();
  gateway->setVersion("3.5");
  auto tunnel = std::make_shared<DatagramTestTunnel>(nullptr, gateway, nullptr);
  tunnel->setPortRange(settings_.portRangeStart, settings_.portRangeEnd);
  tunnel->setDeviceType(2);
  tunnel->setLanAddress(addressOf(settings_.lanAddress));
  return tunnel;
}

std::shared_ptr<DatagramPath> StackPeer::pathToPeer() const {
  std::weak_ptr<DatagramTestTunnel> peer = peer_;
  return std::make_shared<LoopPath>([peer] {
    std::vector<std::shared_ptr<DatagramTestTunnel>> targets;
    if (auto p = peer.lock()) targets.push_back(p);
    return targets;
  });
}

std::shared_ptr<DatagramTestTunnel> StackPeer::openClientTunnel() {
  std::shared_ptr<DatagramTestTunnel> tunnel = makeTunnel();
  tunnel->setDatagramPath(pathToPeer());
  tunnel->setConnected(true);
  clients_->push_back(tunnel);
  return tunnel;
}

bool StackPeer::start() {
  peer_ = makeTunnel();
  std::shared_ptr<Clients> clients = clients_;
  peer_->setDatagramPath(std::make_shared<LoopPath>([clients] {
    std::vector<std::shared_ptr<DatagramTestTunnel>> targets;
    for (const auto& weak : *clients) {
      if (auto t = weak.lock()) targets.push_back(t);
    }
    return targets;
  }));
  IcePortMap::instance().registerPort(settings_.devicePort, peer_);
  client_ = openClientTunnel();
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr) return false;
  if (tcp_bind(pcb, IP4_ADDR_ANY, settings_.devicePort) != ERR_OK) {
    tcp_abort(pcb);
    return false;
  }
  listener_ = tcp_listen(pcb);
  if (listener_ == nullptr) return false;
  tcp_arg(listener_, this);
  tcp_accept(listener_, &StackPeerCallbacks::accept);
  return true;
}

void StackPeer::stop() {
  // Once only: the destructor may run on another thread than the loop.
  if (!peer_) return;
  if (listener_ != nullptr) {
    tcp_arg(listener_, nullptr);
    tcp_accept(listener_, nullptr);
    tcp_close(listener_);
    listener_ = nullptr;
  }
  // The peer's own streams: every control block whose argument is this.
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr;) {
    tcp_pcb* next = pcb->next;
    if (pcb->callback_arg == this) {
      tcp_arg(pcb, nullptr);
      tcp_err(pcb, nullptr);
      tcp_abort(pcb);
    }
    pcb = next;
  }
  for (const auto& weak : *clients_) {
    if (auto t = weak.lock()) t->close();
  }
  if (peer_) peer_->close();
  client_.reset();
  peer_.reset();
}

void StackPeer::opened() {
  ++accepted_;
  const int now = ++open_;
  int most = mostOpen_;
  while (now > most && !mostOpen_.compare_exchange_weak(most, now)) {
  }
}

void StackPeer::closed() { --open_; }

}  // namespace testsupport
