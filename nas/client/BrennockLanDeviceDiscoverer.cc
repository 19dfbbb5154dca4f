/*
 * Searches the local network over SSDP and turns usable answers into reported pairs of gateway and
 * device. start sends the search on the caller's thread, then listen moves the rest to the event
 * loop: onReadable takes a datagram, handleDatagram asks its host for /info, and handleInfoReply
 * builds the records and calls the report callback. The object has to be owned by a shared_ptr
 * before start, because listen and handleDatagram use shared_from_this. onTimeout ends the window,
 * but info requests already sent hold the object and can still report after it.
 */
#include "nas/client/BrennockLanDeviceDiscoverer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "nas/client/SsdpAnswer.h"
#include "core/config/GatewayClient.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/io/IoWatcher.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "core/timer/Timer.h"

const char* const BrennockLanDeviceDiscoverer::kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "MAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n\r\n";

namespace {

const char* const kGroup = "239.255.255.250";

// Allocated once and never freed, so a thread still running while statics are destroyed at exit
// can go on locking it.
std::mutex& settingsMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string& multicastInterface() {
  static std::string* address = new std::string("0.0.0.0");
  return *address;
}

std::atomic<int> searchPortSetting{BrennockLanDeviceDiscoverer::kSsdpPort};
std::atomic<float> windowScale{1.0f};

// The ids of the process's LAN finds: one countdown, and a MAC keeps its
// pair of ids.
struct FoundIds {
  int gateway;
  int device;
};

// The first MAC gets {-1, -1}, a second one {-2, -2}, and the first one again finds its entry and
// gets {-1, -1} without moving the countdown. Keys are compared as exact strings.
FoundIds idsFor(const std::string& mac) {
  static std::mutex* mutex = new std::mutex;
  static auto* known = new std::map<std::string, FoundIds>;
  static int next = -1;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = known->find(mac);
  if (it != known->end()) return it->second;
  FoundIds ids{next, next};
  --next;
  known->emplace(mac, ids);
  return ids;
}

// Builds the text before closing, since close may change errno. It takes over fd and closes it;
// pass -1 when there is no descriptor yet.
[[noreturn]] void fail(const char* what, int fd) {
  std::string text = std::string(what) + " failed: " + strerror(errno);
  if (fd >= 0) close(fd);
  throw std::runtime_error(text);
}

void setInt(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

}  // namespace

BrennockLanDeviceDiscoverer::BrennockLanDeviceDiscoverer() = default;

BrennockLanDeviceDiscoverer::~BrennockLanDeviceDiscoverer() = default;

void BrennockLanDeviceDiscoverer::setMulticastInterfaceForTesting(const std::string& address) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  multicastInterface() = address;
}

void BrennockLanDeviceDiscoverer::setSearchPortForTesting(int port) { searchPortSetting = port; }

int BrennockLanDeviceDiscoverer::searchPort() { return searchPortSetting; }

void BrennockLanDeviceDiscoverer::setWindowScaleForTesting(float scale) { windowScale = scale; }

// With a scale of 0.1 the window is 0.5 seconds. listen reads this when it starts the timer, so a
// later change leaves a running window alone.
float BrennockLanDeviceDiscoverer::windowSeconds() { return kWindowSeconds * windowScale; }

void BrennockLanDeviceDiscoverer::start(Report report) {
  // Stored before listen hands over to the loop, where handleInfoReply reads it without a lock.
  report_ = std::move(report);
  int fd = openSocket();
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(static_cast<uint16_t>(searchPort()));
  inet_pton(AF_INET, kGroup, &group.sin_addr);
  if (sendto(fd, kSearch, strlen(kSearch), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0)
    fail("sendto()", fd);
  listen(fd);
}

int BrennockLanDeviceDiscoverer::openSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket()", -1);
  setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  setInt(fd, SOL_SOCKET, SO_REUSEPORT, 1);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(static_cast<uint16_t>(searchPort()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    any.sin_port = 0;  // answers go to the search's source port
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) fail("bind()", fd);
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) fail("setsockopt()", fd);
  in_addr interface{};
  {
    std::lock_guard<std::mutex> lock(settingsMutex());
    inet_pton(AF_INET, multicastInterface().c_str(), &interface);
  }
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  // A TTL of 3 lets the search cross at most two routers, and the loop flag lets a responder on
  // this same host receive it.
  unsigned char ttl = 3, loop = 1;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  return fd;
}

namespace {

// The discoverers whose window is open, for endOpenWindows.
std::mutex& openWindowsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::weak_ptr<BrennockLanDeviceDiscoverer>>& openWindows() {
  static auto* windows = new std::vector<std::weak_ptr<BrennockLanDeviceDiscoverer>>;
  return *windows;
}

}  // namespace

void BrennockLanDeviceDiscoverer::endOpenWindows() {
  std::shared_ptr<GlobalEnv> env;
  try {
    env = GlobalEnv::getInstance();
  } catch (...) {
    return;
  }
  // On the loop, after every listen task posted before it.
  env->execute([] {
    std::vector<std::weak_ptr<BrennockLanDeviceDiscoverer>> windows;
    {
      std::lock_guard<std::mutex> lock(openWindowsMutex());
      // The swap empties the shared list, so the windows are ended, and discoverers possibly
      // destroyed, without the mutex held.
      windows.swap(openWindows());
    }
    for (const auto& weak : windows)
      if (const auto discoverer = weak.lock()) discoverer->onTimeout();
  });
}

// The watcher and the timer are made on the loop; answers that arrive
// before wait in the socket.
void BrennockLanDeviceDiscoverer::listen(int fd) {
  auto self = std::static_pointer_cast<BrennockLanDeviceDiscoverer>(shared_from_this());
  std::shared_ptr<GlobalEnv> env;
  try {
    // No task owns fd yet, so it is closed here before the exception goes on to the caller of
    // start.
    env = GlobalEnv::getInstance();
  } catch (...) {
    close(fd);
    throw;
  }
  env->execute([self, fd] {
    try {
      // Keeps the discoverer alive for the window even if the caller drops its pointer; onTimeout
      // or the catch below releases it.
      self->self_ = self;
      {
        std::lock_guard<std::mutex> lock(openWindowsMutex());
        auto& windows = openWindows();
        // Pruned on each new search, so entries of discoverers already destroyed do not pile up.
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [](const std::weak_ptr<BrennockLanDeviceDiscoverer>& w) { return w.expired(); }),
                      windows.end());
        windows.push_back(self);
      }
      self->watcher_ = std::make_shared<IoWatcher>(fd, [self](std::shared_ptr<IoWatcher> w) { self->onReadable(w); });
      self->timer_ = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
      self->timer_->start([self] { self->onTimeout(); }, windowSeconds(), false);
    } catch (...) {
      // Once the watcher exists it closes the socket when reset, so fd is closed by hand only if
      // making the watcher failed; doing both would close it twice.
      if (!self->watcher_) close(fd);
      self->watcher_.reset();
      self->self_.reset();
    }
  });
}

void BrennockLanDeviceDiscoverer::onReadable(const std::shared_ptr<IoWatcher>& watcher) {
  // A late call for a watcher that onTimeout has already reset fails this comparison and reads
  // nothing.
  if (!watcher || watcher != watcher_) return;
  char buffer[SsdpAnswer::kMaxDatagram];
  // Takes one datagram per call; recv cuts a longer one at the buffer size and the rest is lost.
  // Errors and empty datagrams are ignored and the window stays open.
  ssize_t n = recv(watcher->getFd(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) return;
  handleDatagram(std::string(buffer, static_cast<size_t>(n)));
}

// A LOCATION on host nas1 at port 49152 leads to nas1 at port 15700: only the host is kept, the
// announced port and path are not used.
std::shared_ptr<HTTPRequest> BrennockLanDeviceDiscoverer::infoRequestFor(const std::string& datagram) {
  try {
    const std::string host = SsdpAnswer::locationHost(datagram);
    if (host.empty()) return nullptr;
    auto request = std::make_shared<HTTPRequest>("http://" + host + ":" + std::to_string(kInfoPort) + "/info", 0);
    request->setCookie("SERVICE", "VERIFY");
    return request;
  } catch (...) {
    return nullptr;
  }
}

void BrennockLanDeviceDiscoverer::handleDatagram(const std::string& datagram) {
  try {
    std::shared_ptr<HTTPRequest> request = infoRequestFor(datagram);
    if (!request) return;
    const std::string host = request->getHost();
    auto self = std::static_pointer_cast<BrennockLanDeviceDiscoverer>(shared_from_this());
    // Each answer gets its own request, so a host that answers twice may be reported twice, with
    // the same ids. The callback's self keeps the discoverer alive until the reply.
    auto client = std::make_shared<HTTPClient>(
        [self, host](std::shared_ptr<HTTPClient> c) { self->onInfoReply(host, c); }, false);
    client->send(request, -1.0f);
  } catch (...) {
    // One bad answer from any host must not end the loop.
  }
}

void BrennockLanDeviceDiscoverer::onInfoReply(const std::string& host, const std::shared_ptr<HTTPClient>& client) {
  try {
    if (client && !client->hasError()) handleInfoReply(host, client->getBody());
  } catch (...) {
  }
  if (client) client->cancel();
}

void BrennockLanDeviceDiscoverer::handleInfoReply(const std::string& host, const std::string& body) {
  SsdpAnswer::Info info = SsdpAnswer::readInfo(body);
  if (!info.identifies() || !report_) return;
  // Drawn after the check above, so replies that do not identify a device use up no number.
  FoundIds ids = idsFor(info.mac);

  auto gc = std::make_shared<GatewayClient>();
  gc->localForward = true;
  gc->mac = info.mac;
  gc->setVersion(info.version);
  gc->atLeastVersion3 = gc->version.atLeast(3, 0);
  gc->status = "CONNECTED";
  gc->connected = true;
  gc->forwardAddress = host;
  gc->forwardPort = kInfoPort;
  gc->foundOnLan = true;
  // The countdown is signed and the field unsigned: -1 is stored as 4294967295, -2 as 4294967294.
  gc->id = static_cast<uint32_t>(ids.gateway);

  std::shared_ptr<LanDevice> device = LanDeviceRegistry::instance().Create("nas", gc);
  // If no device of class "nas" could be made, the find is dropped without a report, gateway
  // record included.
  if (!device) return;
  device->local = true;
  device->name = "Brennock";
  device->id = static_cast<uint32_t>(ids.device);
  device->shared = false;
  device->mac = info.mac;
  // The configuration puts the device into its gateway's map when it keeps
  // them; linked here, a find it drops (a MAC it knows) would hold itself.
  report_(device, gc);
}

// self_ goes last: the watcher's and the timer's callbacks hold references too, and while those
// are dropped it keeps this object alive. No member may be touched after it. A second call finds
// the pointers empty and does nothing.
void BrennockLanDeviceDiscoverer::onTimeout() {
  watcher_.reset();  // closes the socket: later answers are not read
  timer_.reset();
  self_.reset();
}

void registerBrennockLanDeviceDiscoverer() {
  // The two registrations are function statics and happen once, while the runtime object is told
  // the name on each call.
  static papa::registra<LanDeviceDiscoverer, BrennockLanDeviceDiscoverer, std::string, 0> byClass(
      "BrennockLanDeviceDiscoverer");
  static papa::registra<LanDeviceDiscoverer, BrennockLanDeviceDiscoverer, std::string, 0> byName("brennock");
  GlobalEnv::getInstance()->registerLanDeviceDiscoverer("brennock");
}
