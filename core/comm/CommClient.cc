/*
 * Keeps one serving tunnel per gateway client, replaces it when it fails or a better kind
 * connects, and sends device requests and account operations over HTTP. The configuration's
 * signals drive it: a ready signal starts tunnels, tunnel events move a gateway from attempt to
 * service or to a timed retry, and the retry reloads the gateway's record first. The tunnel maps
 * change under tunnelLock_; closes, connects, timer starts and signals wait until it is released,
 * as a rule in a Deferred list. stateLock_ may be taken inside tunnelLock_, not the other way
 * round.
 */
#include "core/comm/CommClient.h"

#include <exception>
#include <utility>

#include "codec/PercentEncode.h"
#include "core/comm/GatewayClientTunnel.h"
#include "core/config/Configuration.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/JsonRead.h"
#include "core/config/LanDevice.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/registry/exception.h"
#include "core/runtime/GlobalEnv.h"
#include "core/timer/LongIntervals.h"
#include "core/timer/Timer.h"
#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/TunnelViaHTTP.h"
#include "core/tunnel/ice/TunnelViaICESpecific.h"

// Each name is both the key given to TunnelRegistry and the text compared with Tunnel::name(), so
// a tunnel must report exactly the name it is registered under.
const char* const CommClient::kForward = "TunnelViaForward";
const char* const CommClient::kRelay = "TunnelViaRelay";
const char* const CommClient::kIce = "TunnelViaICE";

namespace {

std::vector<std::shared_ptr<LanDevice>> devicesOf(const GatewayClient& gc) {
  std::vector<std::shared_ptr<LanDevice>> devices;
  for (const auto& entry : gc.lanDevices)
    if (entry.second) devices.push_back(entry.second);
  return devices;
}

}  // namespace

// The configuration's slots reach the client through this: the destructor
// clears `client` under the mutex, so a slot running on the loop thread
// either finds the client still owned or finds nothing.
struct CommClient::Anchor {
  std::mutex mutex;
  CommClient* client = nullptr;

  // Gives an owning pointer, or null once the last owner has let go, even before the destructor
  // has cleared client. The guard ends on return, so when the caller's copy proves to be the last
  // owner, the destructor can take the mutex.
  std::shared_ptr<CommClient> lock() {
    std::lock_guard<std::mutex> guard(mutex);
    return client ? client->weak_from_this().lock() : nullptr;
  }
};

CommClient::CommClient(std::shared_ptr<Configuration> configuration)
    : configuration_(std::move(configuration)),
      firstTunnelKind(kForward),
      cameraProfile_(ConfigurationImpl::isCameraProfile(configuration_)),
      anchor_(std::make_shared<Anchor>()) {
  anchor_->client = this;
  if (!configuration_) return;
  std::shared_ptr<Anchor> anchor = anchor_;
  // In a group, so an ungrouped slot connected at the front runs first.
  readyConnection_ = configuration_->getConfigurationReadySignal().connect(0, [anchor](bool ok) {
    if (auto self = anchor->lock()) self->onConfigurationReady(ok);
  });
  reloadedConnection_ = configuration_->getConfigurationReloadedSignal().connect([anchor](uint32_t id) {
    if (auto self = anchor->lock()) self->onGatewayClientReloaded(id);
  });
  removedConnection_ = configuration_->getGatewayClientRemovedSignal().connect([anchor](uint32_t id) {
    if (auto self = anchor->lock()) self->onGatewayClientRemoved(id);
  });
  addedConnection_ = configuration_->getLanDeviceAddedSignal().connect([anchor](std::shared_ptr<LanDevice> device) {
    if (auto self = anchor->lock()) self->onLanDeviceAdded(device);
  });
}

CommClient::~CommClient() {
  {
    // Cleared before the disconnects, because a slot may already be running on the loop thread;
    // from here on it finds null and does nothing.
    std::lock_guard<std::mutex> guard(anchor_->mutex);
    anchor_->client = nullptr;
  }
  readyConnection_.disconnect();
  reloadedConnection_.disconnect();
  removedConnection_.disconnect();
  addedConnection_.disconnect();
  closeAll();
}

// ---- Tunnels per gateway client ----

void CommClient::runDeferred(Deferred* deferred) {
  // Runs the works in the order they were queued. To be called without tunnelLock_, since a close
  // may wait for a callable that wants it. Works may capture this plainly: the list is a local of
  // the member call that fills it.
  for (auto& work : *deferred) {
    try {
      work();
    } catch (const std::exception&) {
      // A listener threw; the others still hear.
    }
  }
  deferred->clear();
}

bool CommClient::isStarted() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return started_;
}

// The first call makes a record for each gateway client and starts it; a later one, as after
// another ready signal, goes through startMissingTunnelsLocked, which leaves alone the unchanged
// gateways that have a tunnel or an attempt.
void CommClient::start() {
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    if (isStarted()) {
      startMissingTunnelsLocked(&d);
    } else {
      for (const auto& entry : configuration_->getGatewayClients()) {
        if (!entry.second) continue;
        auto record = std::make_shared<GatewayClientTunnel>(entry.second);
        gatewayClientTunnels_[entry.first] = record;
        startTunnel(record, entry.second, &d);
      }
      std::lock_guard<std::mutex> state(stateLock_);
      started_ = true;
      stopped_ = false;
    }
  }
  runDeferred(&d);
}

void CommClient::stop() {
  {
    std::lock_guard<std::mutex> state(stateLock_);
    // Set before closing, so a ready signal arriving meanwhile neither starts tunnels nor arms the
    // reload timer. It stays set until start is called directly; started_ falls last, so that call
    // builds the records afresh.
    stopped_ = true;
  }
  closeAll();
  std::lock_guard<std::mutex> state(stateLock_);
  started_ = false;
}

void CommClient::closeAll() {
  std::map<uint32_t, Record> records;
  std::map<uint32_t, std::shared_ptr<Tunnel>> pending;
  std::shared_ptr<Timer> reload;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    // Emptied by swapping, so an event or timer expiry that arrives after this finds no record
    // under its id and starts nothing new.
    records.swap(gatewayClientTunnels_);
    pending.swap(pendingTunnels_);
    reload.swap(reloadTimer_);
  }
  // Outside the lock: a timer's stop waits for its running callable, and a
  // tunnel's close for its verification's, both of which may want the lock.
  // The client is going: exchanges still running through its tunnels end
  // now instead of at their watchdog.
  for (auto& entry : pending) {
    entry.second->close();
    entry.second->abortSessions();
  }
  for (auto& entry : records) {
    Record& record = entry.second;
    if (record->tunnel) {
      record->tunnel->close();
      record->tunnel->abortSessions();
    }
    if (record->retryTimer) record->retryTimer->stop();
    if (record->iceRetryTimer) record->iceRetryTimer->stop();
  }
  if (reload) reload->stop();
}

void CommClient::reloadConfiguration() {
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    // This timer has done its work; if the load also ends in a ready signal with false,
    // onConfigurationReady makes a new one.
    reloadTimer_.reset();
  }
  configuration_->load(configuration_->getSessionId(), configuration_->getDeviceClass());
}

void CommClient::startLanDiscovery() { configuration_->startLanDiscovery(); }

void CommClient::onConfigurationReady(bool ok) {
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (stopped_) return;
  }
  if (ok) {
    start();
    return;
  }
  std::shared_ptr<Timer> timer = GatewayClientTunnel::makeTimer();
  if (!timer) return;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    reloadTimer_ = timer;
  }
  std::weak_ptr<CommClient> weak = shared_from_this();
  timer->start(
      [weak] {
        if (auto self = weak.lock()) self->reloadConfiguration();
      },
      LongIntervals::reloadSeconds(), false);
}

CommClient::Record CommClient::findLocked(uint32_t id) const {
  auto it = gatewayClientTunnels_.find(id);
  return it == gatewayClientTunnels_.end() ? nullptr : it->second;
}

std::shared_ptr<Tunnel> CommClient::getTunnel(uint32_t id) const {
  std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
  Record record = findLocked(id);
  return record ? record->tunnel : nullptr;
}

std::shared_ptr<Tunnel> CommClient::getPendingTunnel(uint32_t id) const {
  std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
  auto it = pendingTunnels_.find(id);
  return it == pendingTunnels_.end() ? nullptr : it->second;
}

// A gateway without a forward begins at the relay; any other firstTunnelKind is taken as it is.
std::string CommClient::startKind(const GatewayClient& gc) const {
  if (firstTunnelKind == kForward && !gc.hasForward()) return kRelay;
  return firstTunnelKind;
}

// The ladder after a failure: forward, relay, ICE, ICE once more, then none. From relay,
// iceAttemptsLeft becomes 1; the first ICE failure takes it to 0 and gives ICE again, the second
// finds 0 and gives "", which ends the round. The count lives in the gateway record, so it
// survives between tunnel events.
std::string CommClient::nextTunnelKind(GatewayClient& gc, const std::string& kind) const {
  if (kind.empty()) return kForward;
  if (kind == kForward) return kRelay;
  if (kind == kRelay) {
    gc.iceAttemptsLeft = 1;
    return kIce;
  }
  if (gc.iceAttemptsLeft > 0) {
    --gc.iceAttemptsLeft;
    return kIce;
  }
  return "";
}

void CommClient::startTunnel(const Record& record, const std::shared_ptr<GatewayClient>& gc, Deferred* d) {
  record->gatewayClient = gc;
  // A gateway not reported as connected gets no attempt; its retry timer asks for a fresh record,
  // which comes back here through onGatewayClientReloaded.
  if (gc->status != "CONNECTED") {
    scheduleReconnect(gc->id, d);
    return;
  }
  gc->iceAttemptsLeft = 1;
  attemptFrom(record, gc, startKind(*gc), nullptr, 0, d);
}

// Makes the tunnel and puts it in the pending slot; true means only that an attempt is under way,
// as connect runs later. On false the slot is untouched, so a failed predecessor may still be in
// it until giveUp removes it.
bool CommClient::createTunnel(const std::shared_ptr<GatewayClient>& gc, const std::string& kind, Deferred* d) {
  std::shared_ptr<Tunnel> tunnel;
  try {
    tunnel = TunnelRegistry::instance().Create(kind, configuration_, gc, shared_from_this());
  } catch (const papa::exception&) {
    return false;  // a kind that is not registered
  } catch (const std::exception&) {
    return false;  // its constructor failed
  }
  // A relay or forward without an address would refuse every session once
  // established (an old gateway's is not verified): not tried at all.
  auto http = std::dynamic_pointer_cast<TunnelViaHTTP>(tunnel);
  if (!tunnel || (http && http->getRelayAddress().empty())) return false;
  std::shared_ptr<Tunnel>& slot = pendingTunnels_[gc->id];
  std::shared_ptr<Tunnel> replaced = std::move(slot);
  slot = tunnel;
  if (replaced) d->push_back([replaced] { replaced->close(); });
  // Events of a tunnel reach the client on the loop thread only.
  d->push_back([tunnel] {
    GlobalEnv::getInstance()->execute([tunnel] {
      try {
        tunnel->connect();
      } catch (const std::exception&) {
        tunnel->close();
      } catch (const papa::exception&) {
        tunnel->close();
      }
    });
  });
  return true;
}

// Walks down the kinds from the given one until a tunnel can be made, all within one call. If the
// relay has no address, ICE follows at once. An empty kind skips the loop and gives up directly.
void CommClient::attemptFrom(const Record& record, const std::shared_ptr<GatewayClient>& gc, std::string kind,
                             const std::shared_ptr<Tunnel>& failed, int reason, Deferred* d) {
  std::string last = kind;
  while (!kind.empty()) {
    if (createTunnel(gc, kind, d)) return;
    // An ICE kind that cannot be made beside a serving relay fails like an
    // ICE attempt there.
    if (kind == kIce && !cameraProfile_ && record->tunnel && record->tunnel->name() == kRelay) {
      pendingTunnels_.erase(gc->id);
      scheduleIceRetry(record, d);
      return;
    }
    // Kept because kind is empty when the loop ends, while giveUp asks which kind came last.
    last = kind;
    kind = nextTunnelKind(*gc, kind);
  }
  giveUp(record, gc, last, failed, reason, d);
}

// Takes an attempt into service. A tunnel that is neither pending nor serving was replaced or
// dropped meanwhile and is closed; a repeated event from the serving one changes nothing.
void CommClient::onTunnelEstablished(std::shared_ptr<Tunnel> tunnel) {
  if (!tunnel || !tunnel->getGatewayClient()) return;
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    const std::shared_ptr<GatewayClient> gc = tunnel->getGatewayClient();
    Record record = findLocked(gc->id);
    auto pending = pendingTunnels_.find(gc->id);
    if (!record || pending == pendingTunnels_.end() || pending->second != tunnel) {
      if (!record || record->tunnel != tunnel) d.push_back([tunnel] { tunnel->close(); });
    } else {
      const bool wasConnected = gc->tunnelConnected;
      // Only a relay, or a tunnel no longer counted as connected, gives way to the newcomer.
      // Without a forward, the relay thus serves first, ICE is tried beside it, and when ICE
      // connects the relay is closed and ICE takes its place.
      if (record->tunnel && wasConnected && record->tunnel->name() != kRelay) {
        // A forward or ICE tunnel already serves.
        pendingTunnels_.erase(pending);
        d.push_back([tunnel] { tunnel->close(); });
      } else {
        if (record->tunnel) {
          std::shared_ptr<Tunnel> old = record->tunnel;
          d.push_back([old] { old->close(); });
        }
        gc->tunnelReportingName = tunnel->reportingName();
        gc->iceAttemptsLeft = 1;
        record->tunnel = tunnel;
        // The gateway and its devices are announced only on the change from unconnected to
        // connected; a move from relay to ICE is told by raiseDeviceTunnel alone.
        if (!wasConnected) {
          gc->tunnelConnected = true;
          d.push_back([this, gc] { gatewayClientChanged(gc); });
          for (const auto& device : devicesOf(*gc)) {
            d.push_back([this, device] { lanDeviceChanged(device); });
            if (device->local && !cameraProfile_) d.push_back([this] { localDeviceConnected(); });
          }
        }
        // Must come before the ICE attempt below: createTunnel would otherwise find this tunnel in
        // the pending slot and close it as replaced.
        pendingTunnels_.erase(gc->id);
        if (tunnel->name() == kRelay && firstTunnelKind != kRelay) {
          attemptFrom(record, gc, kIce, nullptr, 0, &d);
        } else {
          reportIceStatus(tunnel, true, &d);
        }
        raiseDeviceTunnel(gc, tunnel, &d);
      }
    }
  }
  runDeferred(&d);
}

// Closes the tunnel in any case, but starts a new attempt only when it was the pending or the
// serving one. The close is queued first, so it has run before listeners hear and before a
// successor connects.
void CommClient::onTunnelFailed(std::shared_ptr<Tunnel> tunnel, int reason) {
  if (!tunnel || !tunnel->getGatewayClient()) return;
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    const uint32_t id = tunnel->getGatewayClient()->id;
    Record record = findLocked(id);
    auto pending = pendingTunnels_.find(id);
    const bool isPending = pending != pendingTunnels_.end() && pending->second == tunnel;
    const bool isEstablished = record && record->tunnel == tunnel;
    d.push_back([tunnel] { tunnel->close(); });
    if (record && (isPending || isEstablished)) handleFailure(record, tunnel, reason, isEstablished, &d);
  }
  runDeferred(&d);
}

void CommClient::handleFailure(const Record& record, const std::shared_ptr<Tunnel>& tunnel, int reason,
                               bool established, Deferred* d) {
  const std::shared_ptr<GatewayClient> gc = tunnel->getGatewayClient();
  const std::string kind = tunnel->name();
  // The relay still serves, so a failed ICE attempt beside it raises no signal and is just tried
  // again after a wait. With the camera profile the failure takes the ladder below.
  if (!established && kind == kIce && !cameraProfile_ && record->tunnel && record->tunnel->name() == kRelay) {
    pendingTunnels_.erase(gc->id);
    scheduleIceRetry(record, d);
    return;
  }
  if (established) {
    gc->tunnelConnected = false;
    record->tunnel.reset();
  }
  raiseDeviceTunnel(gc, tunnel, d);
  if (!established) {
    attemptFrom(record, gc, nextTunnelKind(*gc, kind), tunnel, reason, d);
    return;
  }
  // An attempt under way decides what follows.
  if (pendingTunnels_.count(gc->id) != 0) return;
  // The loss of a serving tunnel differs by profile: with the camera profile a lost forward goes
  // on to the relay, otherwise the round begins again at the start kind.
  if (cameraProfile_) {
    attemptFrom(record, gc, nextTunnelKind(*gc, kind), tunnel, reason, d);
  } else {
    // Never a forward to a gateway without one: the first kind's rule.
    gc->iceAttemptsLeft = 1;
    attemptFrom(record, gc, startKind(*gc), tunnel, reason, d);
  }
}

// Ends a round in which no kind worked. If a tunnel still serves, nothing is lost and at most a
// status goes out. Otherwise a zero lastFailureReason marks the first failure, which listeners
// hear of; later rounds that find a nonzero reason only store the new one and set the retry timer
// again.
void CommClient::giveUp(const Record& record, const std::shared_ptr<GatewayClient>& gc, const std::string& lastKind,
                        const std::shared_ptr<Tunnel>& failed, int reason, Deferred* d) {
  pendingTunnels_.erase(gc->id);
  if (gc->tunnelConnected) {
    if (lastKind == kIce && gc->iceAttemptsLeft == 0 && record->tunnel) reportIceStatus(record->tunnel, true, d);
    return;
  }
  const bool first = gc->lastFailureReason == 0;
  gc->tunnelReportingName.clear();
  gc->lastFailureReason = reason;
  if (first) {
    d->push_back([this, gc] { gatewayClientChanged(gc); });
    for (const auto& device : devicesOf(*gc)) d->push_back([this, device] { lanDeviceChanged(device); });
    if (failed) reportIceStatus(failed, false, d);
  }
  scheduleReconnect(gc->id, d);
}

// One signal serves gain and loss alike: listeners get the device id with the tunnel concerned,
// whose close is already queued ahead when it is a loss.
void CommClient::raiseDeviceTunnel(const std::shared_ptr<GatewayClient>& gc, const std::shared_ptr<Tunnel>& tunnel,
                                   Deferred* d) {
  for (const auto& device : devicesOf(*gc)) {
    const uint32_t id = device->id;
    d->push_back([this, id, tunnel] { lanDeviceTunnelChanged(id, tunnel); });
  }
}

void CommClient::scheduleIceRetry(const Record& record, Deferred* d) {
  armOnce(record->iceRetryTimer, LongIntervals::iceRetrySeconds(), &CommClient::onIceRetryTimer,
          record->gatewayClient->id, d);
}

// Queues the start of a record's timer. The expiry carries the gateway id and not the record, so
// it acts on whatever record holds that id by then. A null timer means no retry, and the weak
// pointer lets the client go while the timer waits.
void CommClient::armOnce(const std::shared_ptr<Timer>& timer, float seconds, void (CommClient::*expiry)(uint32_t),
                         uint32_t id, Deferred* d) {
  if (!timer) return;
  std::weak_ptr<CommClient> weak = shared_from_this();
  d->push_back([timer, seconds, weak, expiry, id] {
    timer->start(
        [weak, expiry, id] {
          if (auto self = weak.lock()) ((*self).*expiry)(id);
        },
        seconds, false);
  });
}

void CommClient::onIceRetryTimer(uint32_t id) {
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    Record record = findLocked(id);
    // Only while the relay still serves and nothing else is tried.
    if (record && record->tunnel && record->tunnel->name() == kRelay && pendingTunnels_.count(id) == 0) {
      // A failure of this attempt arms the timer again through handleFailure, so outside the
      // camera profile ICE is retried at this interval for as long as the relay serves.
      attemptFrom(record, record->tunnel->getGatewayClient(), kIce, nullptr, 0, &d);
    }
  }
  runDeferred(&d);
}

void CommClient::scheduleReconnect(uint32_t id, Deferred* d) {
  Record record = findLocked(id);
  if (record) armOnce(record->retryTimer, LongIntervals::retrySeconds(), &CommClient::onRetryTimer, id, d);
}

void CommClient::onRetryTimer(uint32_t id) {
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    if (!findLocked(id)) return;  // stopped meanwhile
  }
  // The record is reloaded before a new attempt, since its status or addresses may have changed;
  // onGatewayClientReloaded takes it from there.
  configuration_->reloadGatewayClient(id);
}

void CommClient::onGatewayClientReloaded(uint32_t id) {
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    Record record = findLocked(id);
    // Only a gateway that waits for its retry: no tunnel, no attempt.
    if (record && !record->tunnel && pendingTunnels_.count(id) == 0) {
      std::shared_ptr<GatewayClient> gc = configuration_->getGatewayClient(id);
      if (gc) {
        startTunnel(record, gc, &d);
      } else {
        scheduleReconnect(id, &d);
      }
    }
  }
  runDeferred(&d);
}

// Both tunnels leave their slots under the lock, so a failure event that arrives after this
// matches nothing and starts no new attempt.
void CommClient::onGatewayClientRemoved(uint32_t id) {
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    Record record = findLocked(id);
    if (record && record->tunnel) {
      std::shared_ptr<Tunnel> tunnel = std::move(record->tunnel);
      record->tunnel.reset();
      d.push_back([tunnel] { tunnel->close(); });
    }
    auto pending = pendingTunnels_.find(id);
    if (pending != pendingTunnels_.end()) {
      std::shared_ptr<Tunnel> tunnel = std::move(pending->second);
      pendingTunnels_.erase(pending);
      d.push_back([tunnel] { tunnel->close(); });
    }
  }
  runDeferred(&d);
}

void CommClient::startMissingTunnelsLocked(Deferred* d) {
  for (const auto& entry : configuration_->getGatewayClients()) {
    if (!entry.second) continue;
    Record existing = findLocked(entry.first);
    // A record the configuration replaced (a new forward, version or relay
    // data) is reached only through the new one's addresses.
    const bool replaced = existing && existing->gatewayClient != entry.second &&
                          (!existing->gatewayClient || *existing->gatewayClient != *entry.second);
    // A reloaded record with equal contents is another object yet counts as unchanged, so its
    // tunnel stays. A gateway that only waits for its retry has neither tunnel nor attempt and is
    // started again at once.
    if (!replaced && ((existing && existing->tunnel) || pendingTunnels_.count(entry.first) != 0)) continue;
    // Comes before startTunnel, because retiring empties the pending slot of this id and would
    // otherwise remove the new attempt.
    if (existing) retireLocked(existing, entry.second, d);
    auto record = std::make_shared<GatewayClientTunnel>(entry.second);
    gatewayClientTunnels_[entry.first] = record;
    startTunnel(record, entry.second, d);
  }
}

// Takes everything off a record about to be overwritten. Its timers must stop, since their expiry
// finds records by id and would act on the successor; the stop is queued because it may wait for a
// callable that wants tunnelLock_.
void CommClient::retireLocked(const Record& record, const std::shared_ptr<GatewayClient>& successor, Deferred* d) {
  for (const std::shared_ptr<Timer>& timer : {record->retryTimer, record->iceRetryTimer})
    if (timer) d->push_back([timer] { timer->stop(); });
  auto pending = pendingTunnels_.find(successor->id);
  if (pending != pendingTunnels_.end()) {
    std::shared_ptr<Tunnel> attempt = std::move(pending->second);
    pendingTunnels_.erase(pending);
    d->push_back([attempt] { attempt->close(); });
  }
  if (record->tunnel) {
    std::shared_ptr<Tunnel> tunnel = std::move(record->tunnel);
    record->tunnel.reset();
    if (record->gatewayClient) record->gatewayClient->tunnelConnected = false;
    d->push_back([tunnel] { tunnel->close(); });
    // Its devices, now behind the successor, lose the tunnel as at a failure.
    raiseDeviceTunnel(successor, tunnel, d);
  }
}

void CommClient::onLanDeviceAdded(const std::shared_ptr<LanDevice>& device) {
  if (!device) return;
  // Raised while the configuration applies a reply, before its ready
  // signal, where the application clients learn of the device: it is
  // announced on a later pass of the loop, when they know it.
  std::weak_ptr<CommClient> weak = shared_from_this();
  auto announce = [weak, device] {
    if (auto self = weak.lock()) self->announceAddedDevice(device);
  };
  try {
    GlobalEnv::getInstance()->execute(announce);
  } catch (...) {
    announce();  // no runtime: nothing else runs meanwhile
  }
}

// Gives a device added behind a serving gateway the signals that onTunnelEstablished gave its
// neighbours. The state is checked afresh because this may run later than the addition; while no
// tunnel serves, nothing is raised, and onTunnelEstablished announces the gateway's devices when
// one does.
void CommClient::announceAddedDevice(const std::shared_ptr<LanDevice>& device) {
  Deferred d;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    if (!isStarted() || !device->gatewayClient) return;
    // Still this record, still behind the gateway whose tunnel serves.
    if (configuration_->getLanDevice(device->id) != device) return;
    const std::shared_ptr<GatewayClient> gc = device->gatewayClient;
    Record record = findLocked(gc->id);
    if (!record || record->gatewayClient != gc || !record->tunnel || !gc->tunnelConnected) return;
    const std::shared_ptr<Tunnel> tunnel = record->tunnel;
    const uint32_t id = device->id;
    d.push_back([this, device] { lanDeviceChanged(device); });
    if (device->local && !cameraProfile_) d.push_back([this] { localDeviceConnected(); });
    d.push_back([this, id, tunnel] { lanDeviceTunnelChanged(id, tunnel); });
  }
  runDeferred(&d);
}

void CommClient::reportIceStatus(const std::shared_ptr<Tunnel>& tunnel, bool ok, Deferred* d) {
  const std::shared_ptr<GatewayClient> gc = tunnel->getGatewayClient();
  std::string path = "/kv/gc/" + std::to_string(gc->id) + "/icestatus?status=" + (ok ? "true" : "false") +
                     "&icetype=" + tunnel->reportingName();
  // An ICE tunnel names its path: local and peer address and port.
  if (auto ice = std::dynamic_pointer_cast<TunnelViaICESpecific>(tunnel)) path += "(" + ice->selectedPair() + ")";
  std::shared_ptr<Configuration> configuration = configuration_;
  d->push_back([configuration, path] { configuration->sendRequest(path, nullptr, -1.0f); });
}

// Gives null, without calling completion, when there is no request, no known device or gateway, or
// no open serving tunnel. The tunnel is copied out so that the request is sent without the lock;
// it goes to the tunnel chosen here even if another takes over meanwhile.
std::shared_ptr<HTTPClient> CommClient::sendToLanDevice(std::shared_ptr<HTTPRequest> request,
                                                        std::function<void(std::shared_ptr<HTTPClient>)> completion,
                                                        bool streaming) {
  if (!request) return nullptr;
  std::shared_ptr<Tunnel> tunnel;
  {
    std::lock_guard<std::recursive_mutex> lock(tunnelLock_);
    if (gatewayClientTunnels_.empty()) return nullptr;
    std::shared_ptr<LanDevice> device = configuration_->getLanDevice(request->getLanDeviceId());
    if (!device || !device->gatewayClient) return nullptr;
    Record record = findLocked(device->gatewayClient->id);
    if (!record || !record->tunnel) return nullptr;
    tunnel = record->tunnel;
  }
  if (tunnel->isClosed()) return nullptr;
  auto client = std::make_shared<HTTPClient>(std::move(completion), streaming);
  client->sendViaTunnel(std::move(request), tunnel);
  return client;
}

// ---- Account operations ----

void CommClient::activateLanDevice(const std::string& baseUrl, const std::string& code) {
  sendAccountRequest("GET", baseUrl + "/kv/ld/activate?code=" + percentEncode(code), &CommClient::onActivateReply);
}

void CommClient::unshareLanDevice(const std::string& baseUrl, int lanDeviceId, const std::string& email) {
  sendAccountRequest("POST",
                     baseUrl + "/kv/ld/unshare?lanDeviceId=" + std::to_string(lanDeviceId) +
                         "&email=" + percentEncode(email),
                     &CommClient::onUnshareReply);
}

void CommClient::removeGatewayClient(const std::string& baseUrl, uint32_t gatewayClientId) {
  sendAccountRequest("DELETE", baseUrl + "/kv/gc/" + std::to_string(gatewayClientId),
                     &CommClient::onRemoveGatewayClientReply);
}

// Sends with the session cookie and hands the reply to handler. The callable holds the client
// strongly, so it is still there to raise the result signal when the reply comes.
void CommClient::sendAccountRequest(const std::string& method, const std::string& url,
                                    void (CommClient::*handler)(std::shared_ptr<HTTPClient>)) {
  auto self = shared_from_this();
  auto client = std::make_shared<HTTPClient>(
      [self, handler](std::shared_ptr<HTTPClient> c) {
        try {
          ((*self).*handler)(std::move(c));
        } catch (...) {
          // A listener threw; the event loop goes on.
        }
      },
      false);
  try {
    auto request = std::make_shared<HTTPRequest>(url, 0);
    request->setMethod(method);
    request->setCookie("JSESSIONID", configuration_ ? configuration_->getSessionId() : std::string());
    client->send(request, -1.0f);
  } catch (const std::exception& e) {
    client->errorString(e.what());
    // A request that could not be built or sent reaches the handler too, so listeners still get a
    // result. Going through the event loop keeps that signal out of the caller's own call, unless
    // execute throws.
    auto fail = [self, handler, client] {
      try {
        ((*self).*handler)(client);
      } catch (...) {
      }
    };
    try {
      GlobalEnv::getInstance()->execute(fail);
    } catch (...) {
      fail();
    }
  }
}

// The two output texts are written only for kBody. A refused connection has an error and no
// status, so kFailed; "404 Not Found" is kCatchAll; "200 OK" goes on to the checks for a broken,
// incomplete or unparsable answer, each kCatchAll too.
CommClient::Outcome CommClient::readReply(const std::shared_ptr<HTTPClient>& client, std::string* status,
                                          std::string* cameraActivationStatus) {
  if (!client) return Outcome::kFailed;
  std::shared_ptr<HTTPResponse> response = client->getResponse();
  std::string code = response ? response->getStatus() : std::string();
  if (!code.empty() && code.compare(0, 3, "200") != 0) return Outcome::kCatchAll;
  if (client->hasError()) {
    // Headers of a "200" arrived and then the answer broke off: the
    // catch-all, as for an answer cut before its end.
    return code.empty() ? Outcome::kFailed : Outcome::kCatchAll;
  }
  if (!client->isComplete()) return Outcome::kCatchAll;
  Json::Value root;
  if (!jsonread::parse(client->getBody(), &root)) return Outcome::kCatchAll;
  *status = jsonread::text(root, "status");
  *cameraActivationStatus = jsonread::text(root, "cameraActivationStatus");
  return Outcome::kBody;
}

// Activation alone tells a failed exchange (ACTIVATION_ERROR) from an unusable answer
// (ACTIVATION_UNKNOWN); the other two replies give their unknown value for both. The exchange is
// cancelled before the signal, because a throwing listener would skip anything after it.
void CommClient::onActivateReply(std::shared_ptr<HTTPClient> client) {
  std::string status, camera;
  LanDeviceActivationStatus value = ACTIVATION_UNKNOWN;
  switch (readReply(client, &status, &camera)) {
    case Outcome::kFailed: value = ACTIVATION_ERROR; break;
    case Outcome::kCatchAll: value = ACTIVATION_UNKNOWN; break;
    case Outcome::kBody: value = activationStatusOf(status, camera); break;
  }
  if (client) client->cancel();
  activationResult(value);
}

void CommClient::onRemoveGatewayClientReply(std::shared_ptr<HTTPClient> client) {
  std::string status, unused;
  GatewayClientRemoveStatus value = REMOVE_UNKNOWN;
  if (readReply(client, &status, &unused) == Outcome::kBody) value = removeStatusOf(status);
  if (client) client->cancel();
  removeResult(value);
}

void CommClient::onUnshareReply(std::shared_ptr<HTTPClient> client) {
  std::string status, unused;
  LanDeviceUnshareStatus value = UNSHARE_UNKNOWN;
  if (readReply(client, &status, &unused) == Outcome::kBody) value = unshareStatusOf(status);
  if (client) client->cancel();
  unshareResult(value);
}

// The first match wins, and status words come before camera words: "ERROR" with "NOACCESS" is
// ACTIVATION_ERROR, while "SUCCESS" with "MANUAL" falls through to ACTIVATION_MANUAL. "SUCCESS"
// counts as activated only together with "OK".
CommClient::LanDeviceActivationStatus CommClient::activationStatusOf(const std::string& s, const std::string& c) {
  if (s == "SUCCESS" && c == "OK") return ACTIVATION_OK;
  if (s == "ALREADYACTIVATED") return ACTIVATION_ALREADY_ACTIVATED;
  if (s == "NOTCONNECTED") return ACTIVATION_NOT_CONNECTED;
  if (s == "INCORRECTCODE") return ACTIVATION_INCORRECT_CODE;
  if (s == "ERROR") return ACTIVATION_ERROR;
  if (c == "FAILED_NOTCONNECTED") return ACTIVATION_NOT_CONNECTED;
  if (c == "FAILED_CODEINCORRECT") return ACTIVATION_INCORRECT_CODE;
  if (c == "MANUAL") return ACTIVATION_MANUAL;
  if (c == "NOTSUPPORTED") return ACTIVATION_NOT_SUPPORTED;
  if (c == "FAILED_ANOTHERACCOUNTASSIGNED") return ACTIVATION_ANOTHER_ACCOUNT_ASSIGNED;
  if (c == "FAILED_REACHEDMAXDEVICECOUNT") return ACTIVATION_REACHED_MAX_DEVICE_COUNT;
  if (c == "NOANSWER") return ACTIVATION_NO_ANSWER;
  if (c == "NOACCESS") return ACTIVATION_NO_ACCESS;
  if (c == "FAILED_ACTIVATIONOUTSIDEDEVICELOCALNETWORK") return ACTIVATION_OUTSIDE_DEVICE_LOCAL_NETWORK;
  return ACTIVATION_UNKNOWN;
}

// Words are compared exactly, case included; an unlisted word gives REMOVE_UNKNOWN, the same value
// as a reply without a usable body.
CommClient::GatewayClientRemoveStatus CommClient::removeStatusOf(const std::string& s) {
  if (s == "OK") return REMOVE_OK;
  if (s == "FAILED") return REMOVE_FAILED;
  if (s == "ERROR") return REMOVE_ERROR;
  return REMOVE_UNKNOWN;
}

// As with removal, an unlisted word and an unusable reply both end as UNSHARE_UNKNOWN, so
// listeners cannot tell them apart.
CommClient::LanDeviceUnshareStatus CommClient::unshareStatusOf(const std::string& s) {
  if (s == "SUCCESS") return UNSHARE_SUCCESS;
  if (s == "FAILED_DEVICEIDUNDEFINED") return UNSHARE_DEVICE_ID_UNDEFINED;
  if (s == "FAILED_EMAILUNDEFINED") return UNSHARE_EMAIL_UNDEFINED;
  if (s == "FAILED_DEVICENOTFOUND") return UNSHARE_DEVICE_NOT_FOUND;
  if (s == "FAILED_DEVICENOTSHARED") return UNSHARE_DEVICE_NOT_SHARED;
  if (s == "FAILED_EMAILPROBLEM") return UNSHARE_EMAIL_PROBLEM;
  if (s == "FAILED_ERRO") return UNSHARE_ERRO;
  return UNSHARE_UNKNOWN;
}
