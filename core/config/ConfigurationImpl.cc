/*
 * Turns the service's JSON replies into the maps of gateway clients and LAN devices and tells
 * listeners what changed. A request goes out with a callback that holds the configuration, and its
 * answer comes back to a reply handler. Whatever adds or drops map entries takes applyMutex_,
 * copies both maps, edits the copy and swaps it in; mutex_ is held only briefly inside that.
 * Signals are raised after the locks are released, so a listener may call back into the
 * configuration.
 */
#include "core/config/ConfigurationImpl.h"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "codec/PercentEncode.h"
#include "core/config/JsonRead.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/registry/exception.h"
#include "core/runtime/GlobalEnv.h"
#include "core/timer/LongIntervals.h"

namespace {

constexpr float kConnectivityErrorTimeout = 120.0f;

bool answered(const std::shared_ptr<HTTPClient>& client) {
  return client && !client->hasError() && client->isComplete();
}

// Runs fn on the event-loop thread, or here when there is no runtime.
void onLoop(std::function<void()> fn) {
  try {
    GlobalEnv::getInstance()->execute(fn);
    return;
  } catch (...) {
  }
  // Reached only when getting the runtime or handing fn to it threw; fn then runs on the calling
  // thread and its exceptions end here.
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

void readGatewayClientObject(const Json::Value& obj, GatewayClient* gc, bool withMac) {
  using namespace jsonread;
  // Forward rule.
  std::string local = text(obj, "localIpAddress");
  // The DNS variant is only a fallback: any local address wins over the public one and brings the
  // fixed local port, and upnpPort is then not read.
  if (local.empty()) local = text(obj, "localIpAddressDns");
  if (!local.empty()) {
    gc->forwardAddress = local;
    gc->forwardPort = GatewayClient::kLocalForwardPort;
    gc->localForward = true;
  } else {
    gc->forwardAddress = text(obj, "publicIpAddress");
    int32_t port = int32(obj, "upnpPort");
    // A port outside 0 to 65535 becomes 0: 8443 stays 8443, while 70000 and -1 both give 0.
    gc->forwardPort = (port >= 0 && port <= 65535) ? port : 0;
  }
  gc->status = text(obj, "status");
  gc->connected = gc->status == "CONNECTED";
  gc->setVersion(textOrNumber(obj, "version"));
  // Derived from the version, so it has to follow setVersion.
  gc->atLeastVersion3 = gc->version.atLeast(3, 0);
  if (withMac) gc->mac = text(obj, "mac");
}

ConfigurationImpl::ConfigurationImpl(const std::string& baseUrl, Profile profile)
    : baseUrl_(baseUrl), profile_(profile) {}

// A null pointer or another implementation of Configuration fails the cast and gives false.
bool ConfigurationImpl::isCameraProfile(const std::shared_ptr<Configuration>& configuration) {
  auto impl = std::dynamic_pointer_cast<ConfigurationImpl>(configuration);
  return impl && impl->getProfile() == Profile::kCamera;
}

ConfigurationImpl::~ConfigurationImpl() {
  // A gateway record and its devices hold each other; the configuration
  // breaks the cycles of the records it held when it goes.
  for (auto& entry : gatewayClients_) entry.second->lanDevices.clear();
  // A device can point at a gateway record that gatewayClients_ does not hold: a discovered device
  // keeps its own record even when the map already had one under that id. Such records are reached
  // through their devices.
  for (auto& entry : lanDevices_)
    if (entry.second->gatewayClient) entry.second->gatewayClient->lanDevices.clear();
}

void ConfigurationImpl::sendRequest(const std::string& path, Reply reply, float timeout) {
  // Calling an empty std::function throws, so a no-op takes its place and the code below can call
  // reply without a test.
  if (!reply) reply = [](std::shared_ptr<HTTPClient>) {};
  auto client = std::make_shared<HTTPClient>(reply, false);
  try {
    auto request = std::make_shared<HTTPRequest>(baseUrl_ + path, 0);
    // getSessionId locks mutex_, which is not recursive, so sendRequest must not be called with
    // mutex_ held.
    request->setCookie("JSESSIONID", getSessionId());
    client->send(request, timeout);
  } catch (const std::exception& e) {
    // The exchange never started: the reply still hears of it, once.
    client->errorString(e.what());
    onLoop([reply, client] { reply(client); });
  }
}

std::string ConfigurationImpl::getSessionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionId_;
}

std::string ConfigurationImpl::getDeviceClass() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceClass_;
}

void ConfigurationImpl::load(const std::string& sessionId, const std::string& deviceClass) {
  {
    // The inner scope releases mutex_ before sendRequest, which takes it again to read the session
    // id.
    std::lock_guard<std::mutex> lock(mutex_);
    sessionId_ = sessionId;
    deviceClass_ = deviceClass;
  }
  // Each load takes the next number and its reply must still match it. With two loads numbered 1
  // and 2, reply 1 is dropped whenever it arrives, because the counter already stands at 2.
  uint64_t generation = ++loadGeneration_;
  std::string path = "/kv/ld";
  if (!deviceClass.empty()) path += "?class=" + deviceClass;
  auto self = shared_from_this();
  sendRequest(path, [self, generation](std::shared_ptr<HTTPClient> c) { self->onLoadReply(generation, c); }, -1.0f);
}

void ConfigurationImpl::reloadGatewayClient(uint32_t id) {
  auto self = shared_from_this();
  sendRequest("/kv/gc/" + std::to_string(id), [self, id](std::shared_ptr<HTTPClient> c) { self->onReloadReply(id, c); },
              -1.0f);
}

Configuration::GatewayClientMap ConfigurationImpl::getGatewayClients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatewayClients_;
}

Configuration::LanDeviceMap ConfigurationImpl::getLanDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanDevices_;
}

// Uses find, not operator[], so asking for an unknown id gives null and adds no entry.
std::shared_ptr<GatewayClient> ConfigurationImpl::getGatewayClient(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = gatewayClients_.find(id);
  return it == gatewayClients_.end() ? nullptr : it->second;
}

std::shared_ptr<LanDevice> ConfigurationImpl::getLanDevice(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lanDevices_.find(id);
  return it == lanDevices_.end() ? nullptr : it->second;
}

// For a change, hold applyMutex_ from here until publish; otherwise two threads could start from
// the same copy and the later publish would lose the earlier change. Only pointers are copied: an
// edit to a record itself is seen at once by everyone who holds it.
ConfigurationImpl::Working ConfigurationImpl::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Working{gatewayClients_, lanDevices_};
}

// Because w is a parameter it outlives the lock, so records that only the old maps held are
// destroyed after mutex_ is released.
void ConfigurationImpl::publish(Working w) {
  std::lock_guard<std::mutex> lock(mutex_);
  gatewayClients_.swap(w.gatewayClients);
  lanDevices_.swap(w.lanDevices);
  // The old maps die here, after the swap; records still held elsewhere live on.
}

void ConfigurationImpl::raise(const std::vector<Event>& events) {
  for (const Event& e : events) e();
}

// ---------------------------------------------------------------- load

void ConfigurationImpl::onLoadReply(uint64_t generation, const std::shared_ptr<HTTPClient>& client) {
  if (generation != loadGeneration_.load()) return;  // a later load is in flight or done
  try {
    if (!answered(client)) {
      configurationReady(false);
      return;
    }
    handleAccountReply(client->getBody());
  } catch (...) {
    // A listener threw; the loop goes on.
  }
}

bool ConfigurationImpl::handleAccountReply(const std::string& body) {
  Json::Value root;
  bool ok = false;
  std::vector<Event> events;
  {
    // Covers snapshot to publish and ends before the signals: a listener that started another
    // change on this thread would otherwise lock applyMutex_ twice.
    std::lock_guard<std::mutex> apply(applyMutex_);
    if (jsonread::parse(body, &root) && root.isObject() && jsonread::text(root, "status") == "SUCCESS") {
      // "logConf" is read and ignored.
      Working w = snapshot();
      try {
        ok = applyAccountReply(root, &w, &events);
      } catch (...) {
        ok = false;
      }
      if (ok) {
        publish(std::move(w));
      } else {
        // The copy is dropped, so its events go too; otherwise listeners would hear of the removal
        // of a gateway that is still in the map.
        events.clear();
      }
    }
  }
  raise(events);
  configurationReady(ok);
  return ok;
}

bool ConfigurationImpl::applyAccountReply(const Json::Value& root, Working* w, std::vector<Event>* events) {
  using namespace jsonread;
  const Json::Value& devices = member(root, "devices");
  const Json::Value& ice = member(root, "iceParameters");
  const Json::Value& params = member(ice, "params");
  // The shape checks come before any change to w or to a shared record. Null passes: with null
  // "devices" the loop below is skipped and the reply counts as an empty list.
  if (!(devices.isArray() || devices.isNull())) return false;
  if (!(ice.isObject() || ice.isNull())) return false;
  if (!(params.isObject() || params.isNull())) return false;

  const std::string stunAddress = text(params, "stunAddress");
  const std::string turnAddress = text(params, "turnAddress");
  const std::string turnUsername = text(params, "turnUsername");
  const std::string turnPassword = text(params, "turnPassword");
  const std::string relayIp = text(params, "relayIp");
  const int32_t stunPort = int32(params, "stunPort");
  const int32_t turnPort = int32(params, "turnPort");
  const int32_t relayPort = int32(params, "relayPort");
  const int32_t relayPortTLS = int32(params, "relayPortTLS");

  // These copies start with everything held and lose each entry that the reply accounts for; what
  // remains at the end has left the account. With gateways 5 and 7 held and only 5 listed, 7
  // remains and is removed.
  GatewayClientMap oldGateways = w->gatewayClients;
  LanDeviceMap oldDevices = w->lanDevices;
  std::set<uint32_t> seen;  // gateway ids listed so far in this reply
  auto self = shared_from_this();

  if (devices.isArray()) {
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
      const Json::Value& element = devices[i];
      const Json::Value& gcObj = member(element, "gatewayClient");
      if (!gcObj.isObject()) continue;
      uint32_t id = 0;
      // An element whose gateway id is unreadable or 0 is skipped together with its device.
      if (uint32(gcObj, "gatewayClientId", &id) != Uint::kOk || id == 0) continue;

      auto fresh = std::make_shared<GatewayClient>(id, stunAddress, stunPort, turnAddress, turnPort, turnUsername,
                                                   turnPassword, relayIp, relayPort, relayPortTLS);
      readGatewayClientObject(gcObj, fresh.get(), true);

      std::shared_ptr<GatewayClient> known;
      auto found = w->gatewayClients.find(id);
      if (found != w->gatewayClients.end()) {
        known = found->second;
        if (seen.count(id)) {
          // Listed again in this reply: the first listing stands, so the
          // devices already read behind it keep a held record.
          readDevice(element, known, w, &oldDevices, events);
          continue;
        }
      } else if (!fresh->mac.empty()) {
        // Only a gateway of the previous state, not yet listed in this
        // reply, can have come back under a new id.
        for (auto it = w->gatewayClients.begin(); it != w->gatewayClients.end(); ++it) {
          // Example: gateway 5 is held with some MAC and the reply lists id 9 with the same MAC.
          // Entry 5 is erased and its removal queued, and 9 gets the fresh record because known
          // stays null. The loop must stop after the erase, which invalidates the iterator.
          if (oldGateways.count(it->first) && it->second->mac == fresh->mac) {
            uint32_t oldId = it->first;
            w->gatewayClients.erase(it);
            oldGateways.erase(oldId);  // reported here, not again below
            events->push_back([self, oldId] { self->gatewayClientRemoved(oldId); });
            break;
          }
        }
      }

      // An equal gateway keeps its old record, so pointers held elsewhere stay current and state
      // such as tunnelConnected and lanDevices survives the load. Only connected is refreshed on
      // it.
      std::shared_ptr<GatewayClient> kept = (known && !(*known != *fresh)) ? known : fresh;
      kept->connected = fresh->status == "CONNECTED";
      w->gatewayClients[id] = kept;
      oldGateways.erase(id);
      seen.insert(id);
      readDevice(element, kept, w, &oldDevices, events);
    }
  }

  // Walks the old copy, so erasing from w does not disturb the loop. A gateway found on the LAN
  // stays even though the account does not list it.
  for (const auto& entry : oldGateways) {
    if (entry.second->foundOnLan) continue;
    w->gatewayClients.erase(entry.first);
    uint32_t oldId = entry.first;
    events->push_back([self, oldId] { self->gatewayClientRemoved(oldId); });
  }
  for (const auto& entry : oldDevices) {
    const std::shared_ptr<LanDevice>& device = entry.second;
    if (device->local) continue;
    w->lanDevices.erase(entry.first);
    if (device->gatewayClient) {
      auto& behind = device->gatewayClient->lanDevices;
      auto it = behind.find(entry.first);
      // Comparing the pointer as well as the id spares an entry that holds a different record
      // under the same id.
      if (it != behind.end() && it->second == device) behind.erase(it);
    }
  }
  return true;
}

std::shared_ptr<LanDevice> ConfigurationImpl::makeDevice(const Json::Value& element,
                                                         const std::shared_ptr<GatewayClient>& gc) {
  using namespace jsonread;
  std::string deviceClass;
  // Without "deviceDesc" the class is "camera"; with it, "classDevice" decides and "generic"
  // stands in when that is absent.
  if (!has(element, "deviceDesc")) {
    deviceClass = "camera";
  } else {
    deviceClass = text(member(element, "deviceDesc"), "classDevice", "generic");
  }
  auto create = [&](const std::string& name) -> std::shared_ptr<LanDevice> {
    // The first name selects the creator in the registry, the second is handed to the device's
    // constructor.
    if (profile_ == Profile::kCamera) return LanDeviceRecordRegistry::instance().Create(name, name, gc, element);
    return LanDeviceRegistry::instance().Create(name, gc);
  };
  std::shared_ptr<LanDevice> device;
  try {
    // Only an unregistered class leads to a second attempt with "generic". An exception from a
    // constructor, or from that second attempt, goes to the outer handler and gives null.
    try {
      device = create(deviceClass);
    } catch (const papa::unregistered_creator&) {
      device = create("generic");
    }
  } catch (...) {
    return nullptr;  // neither the class nor "generic" is registered, or its constructor failed
  }
  if (!device) return nullptr;
  // The camera's classes read their record in their constructor; reading it
  // again here is harmless and tells whether id and port were readable.
  if (!device->parseJson(element)) return nullptr;
  return device;
}

// Adds or replaces one device in w. During a load, oldDevices lists the held devices not yet
// accounted for; null means a single device is read on its own, so any held device may match by
// MAC and none is dropped as departed.
void ConfigurationImpl::readDevice(const Json::Value& element, const std::shared_ptr<GatewayClient>& gc, Working* w,
                                   LanDeviceMap* oldDevices, std::vector<Event>* events) {
  std::shared_ptr<LanDevice> device = makeDevice(element, gc);
  // The id then stays in oldDevices, so a load treats a held device with an unusable record like
  // one that is no longer listed.
  if (!device) return;
  const uint32_t id = device->id;

  std::shared_ptr<LanDevice> known;
  auto found = w->lanDevices.find(id);
  if (found != w->lanDevices.end()) {
    known = found->second;
  } else if (!device->mac.empty()) {
    // During a load only a device of the previous state not yet listed in
    // this reply can have come back under a new id.
    for (auto it = w->lanDevices.begin(); it != w->lanDevices.end(); ++it) {
      // Example: device 12 now comes as 20 with the same MAC. Entry 12 leaves the map and the
      // gateway's lanDevices, its record becomes known for the comparison below, and 12 is struck
      // from oldDevices.
      if ((!oldDevices || oldDevices->count(it->first)) && it->second->mac == device->mac) {
        known = it->second;
        uint32_t oldId = it->first;
        w->lanDevices.erase(it);
        gc->lanDevices.erase(oldId);
        // The device may have moved to another gateway along with its new id; the former gateway
        // must let go of it too.
        if (known->gatewayClient && known->gatewayClient != gc) {
          auto& behind = known->gatewayClient->lanDevices;
          auto b = behind.find(oldId);
          if (b != behind.end() && b->second == known) behind.erase(b);
        }
        if (oldDevices) oldDevices->erase(oldId);
        break;
      }
    }
  }

  // An unchanged device keeps its held record and raises nothing.
  if (!known || known->differsFrom(*device)) {
    // Covers a device that kept its id but now sits behind another gateway record.
    if (known && known->gatewayClient && known->gatewayClient != gc) {
      auto& behind = known->gatewayClient->lanDevices;
      auto b = behind.find(known->id);
      if (b != behind.end() && b->second == known) behind.erase(b);
    }
    // Hands the error-report state to the replacement before it is published, since
    // reportConnectivityError asks the new record from then on.
    if (known) device->keepConnectivityErrorReport(*known);
    device->setUpdateCache(true);
    w->lanDevices[id] = device;
    gc->lanDevices[id] = device;
    // The event is queued only when the tunnel is already up; a changed device that replaces a
    // held one is announced as added as well.
    if (gc->tunnelConnected) {
      auto self = shared_from_this();
      events->push_back([self, device] { self->lanDeviceAdded(device); });
    }
  }
  // Stands outside the branch above so that an unchanged device also counts as listed.
  if (oldDevices) oldDevices->erase(id);
}

// ---------------------------------------------------------------- reload

void ConfigurationImpl::onReloadReply(uint32_t id, const std::shared_ptr<HTTPClient>& client) {
  try {
    if (!answered(client)) {
      // On failure the maps stay as they are and only the status text changes; the signal follows
      // even if the gateway is no longer held.
      if (auto gc = getGatewayClient(id)) gc->status = "server error";
      configurationReloaded(id);
      return;
    }
    Json::Value root;
    if (!jsonread::parse(client->getBody(), &root)) return;
    const Json::Value& gcObj = jsonread::member(root, "gatewayClient");
    if (!gcObj.isObject()) return;
    uint32_t gotId = 0;
    if (jsonread::uint32(gcObj, "gatewayClientId", &gotId) != jsonread::Uint::kOk || gotId == 0) return;
    // The id in the reply decides which record is updated, not the one requested. A gateway
    // removed in the meantime is not brought back.
    std::shared_ptr<GatewayClient> gc = getGatewayClient(gotId);
    if (!gc) return;
    // Writes into the shared record in place, so no publish is needed. The MAC is left as it was.
    readGatewayClientObject(gcObj, gc.get(), false);
    configurationReloaded(gotId);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- connectivity errors

void ConfigurationImpl::reportConnectivityError(uint32_t lanDeviceId, const std::string& text) {
  std::shared_ptr<LanDevice> device = getLanDevice(lanDeviceId);
  if (!device || !device->canReportConnectivityError()) return;
  // Marked before sending, so a second call while the request is under way is already turned down,
  // and a failed request counts as a report too.
  device->markConnectivityErrorReported();
  auto self = shared_from_this();
  // Kept for the reply, which places the returned device behind this same gateway even if the maps
  // change meanwhile.
  std::shared_ptr<GatewayClient> gc = device->gatewayClient;
  // The text is one path segment, so it is encoded: "no route" is sent as "no%20route", and a
  // slash cannot split the path.
  sendRequest("/kv/ld/connectivityerror/" + std::to_string(lanDeviceId) + "/" + percentEncode(text),
              [self, gc](std::shared_ptr<HTTPClient> c) { self->onConnectivityErrorReply(gc, c); },
              kConnectivityErrorTimeout);
}

void ConfigurationImpl::onConnectivityErrorReply(std::shared_ptr<GatewayClient> gc,
                                                 const std::shared_ptr<HTTPClient>& client) {
  try {
    if (!client || !gc) return;
    Json::Value root;
    if (!jsonread::parse(client->getBody(), &root)) return;
    if (jsonread::text(root, "status") != "SUCCESS") return;
    const Json::Value& deviceObj = jsonread::member(root, "device");
    if (!deviceObj.isObject()) return;
    std::vector<Event> events;
    {
      std::lock_guard<std::mutex> apply(applyMutex_);
      Working w = snapshot();
      // The gateway's own lanDevices is edited directly here, while the map entry becomes visible
      // with publish.
      readDevice(deviceObj, gc, &w, nullptr, &events);
      publish(std::move(w));
    }
    raise(events);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- LAN discovery

void ConfigurationImpl::startLanDiscovery() {
  if (profile_ != Profile::kStorage) return;
  std::set<std::string> names;
  try {
    names = GlobalEnv::getInstance()->getLanDeviceDiscoverers();
  } catch (...) {
    return;
  }
  // Discoverers get a weak pointer, so one that is still running does not keep the configuration
  // alive; reports after its end are ignored.
  std::weak_ptr<ConfigurationImpl> weak = shared_from_this();
  for (const std::string& name : names) {
    try {
      std::shared_ptr<LanDeviceDiscoverer> discoverer = LanDeviceDiscovererRegistry::instance().Create(name);
      if (!discoverer) continue;
      discoverer->start([weak](std::shared_ptr<LanDevice> device, std::shared_ptr<GatewayClient> gc) {
        if (auto self = weak.lock()) {
          try {
            self->onLanDeviceDiscovered(std::move(device), std::move(gc));
          } catch (...) {
          }
        }
      });
    } catch (...) {
      // An unregistered name or a failing start: the next discoverer still runs.
    }
  }
}

void ConfigurationImpl::onLanDeviceDiscovered(std::shared_ptr<LanDevice> device, std::shared_ptr<GatewayClient> gc) {
  if (!device || !gc) return;
  {
    std::lock_guard<std::mutex> apply(applyMutex_);
    Working w = snapshot();
    // The maps are keyed by id, so a known MAC has to be searched for. A match returns without
    // publishing or signalling; a device with an empty MAC skips this test and relies on its id
    // alone.
    if (!device->mac.empty()) {
      for (const auto& entry : w.lanDevices)
        if (entry.second->mac == device->mac) return;  // already known
    }
    w.lanDevices.emplace(device->id, device);
    auto held = w.gatewayClients.emplace(gc->id, gc);
    // held.second is false when the id already had a gateway record; the discovered one is then
    // not in the map and the device is not linked to it.
    if (held.second && device->gatewayClient == gc) gc->lanDevices.emplace(device->id, device);
    publish(std::move(w));
  }
  configurationReady(true);
}

// ---------------------------------------------------------------- server check

void ConfigurationImpl::checkServer() {
  auto self = shared_from_this();
  // Builds its own client rather than using sendRequest, which would add the session cookie.
  auto client = std::make_shared<HTTPClient>([self](std::shared_ptr<HTTPClient> c) { self->onCheckServerReply(c); },
                                             false);
  try {
    client->send(std::make_shared<HTTPRequest>(baseUrl_ + "/", 0), LongIntervals::serverCheckSeconds());
  } catch (const std::exception& e) {
    client->errorString(e.what());
    onLoop([self, client] { self->onCheckServerReply(client); });
  }
}

void ConfigurationImpl::onCheckServerReply(const std::shared_ptr<HTTPClient>& client) {
  // Read before cancel, which could change what the client reports about the exchange.
  bool reachable = answered(client);
  if (client) client->cancel();
  try {
    serverReachable(reachable);
  } catch (...) {
  }
}
