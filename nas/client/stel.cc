// The plain functions of stel.h over the one StelvaneClient of the process.
//
// Process-wide state: the settings for the next client, the client and its
// callbacks record. The interface lock guards the settings and the two
// references; every entry takes its references under it and then works on
// them without it. Limits are atomics, written without the lock.
//
// The state is made on first use and deliberately never destroyed: the
// loop thread may still deliver a signal while the process exits.
#include "nas/client/stel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/CoreRegistration.h"
#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/client/CallbacksAndSlots.h"
#include "nas/client/StelTesting.h"
#include "nas/client/StelvaneClient.h"
#include "core/config/LanDevice.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/runtime/GlobalEnv.h"

namespace {

using Entry = CallbacksAndSlots::Entry;
using AnyCallback = CallbacksAndSlots::AnyCallback;

struct InterfaceState {
  std::mutex lock;
  std::string serverUrl;
  std::string cacheDir;
  std::string cacheDbPath;
  std::string tunnelKind;  // nothing writes it: the client keeps its default
  std::atomic<int64_t> diskLimit{655360};
  std::atomic<int64_t> memoryLimit{-1};
  std::shared_ptr<StelvaneClient> client;
  std::shared_ptr<CallbacksAndSlots> callbacks;
};

InterfaceState& state() {
  static InterfaceState* s = new InterfaceState;
  return *s;
}

std::shared_ptr<StelvaneClient> currentClient() {
  std::lock_guard<std::mutex> lock(state().lock);
  return state().client;
}

std::shared_ptr<CallbacksAndSlots> callbacksLocked() {
  if (!state().callbacks) state().callbacks = std::make_shared<CallbacksAndSlots>();
  return state().callbacks;
}

std::shared_ptr<CallbacksAndSlots> currentCallbacks() {
  std::lock_guard<std::mutex> lock(state().lock);
  return callbacksLocked();
}

// The client, made with the current settings when there is none; empty
// when it cannot be made.
std::shared_ptr<StelvaneClient> ensureClient() {
  std::lock_guard<std::mutex> lock(state().lock);
  InterfaceState& s = state();
  if (s.client) return s.client;
  try {
    auto client = StelvaneClient::create(s.serverUrl, s.tunnelKind, s.cacheDir, s.cacheDbPath);
    client->setMaxCacheDiskSpace(s.diskLimit.load());
    client->setMaxMemory(s.memoryLimit.load());
    s.client = client;
  } catch (...) {
    return nullptr;
  }
  callbacksLocked();
  return s.client;
}

template <class Fn>
void guarded(Fn fn) {
  try {
    fn();
  } catch (...) {
  }
}

char* copyOf(const std::string& text) {
  char* copy = static_cast<char*>(calloc(text.size() + 1, 1));
  if (copy) memcpy(copy, text.data(), text.size());
  return copy;
}

LanDeviceInfo* makeInfo(const LanDevice& device, uint16_t port) {
  auto* info = static_cast<LanDeviceInfo*>(calloc(1, sizeof(LanDeviceInfo)));
  if (!info) return nullptr;
  info->id = static_cast<int32_t>(device.id);
  info->deviceClass = copyOf(device.getDeviceClass());
  info->name = copyOf(device.name);
  info->port = port;
  info->isShared = device.shared ? 1 : 0;
  info->owner = copyOf(device.ownerEmail);
  info->isLocal = device.local ? 1 : 0;
  return info;
}

// A record for a device with a serving local server; null otherwise.
LanDeviceInfo* recordOf(const std::shared_ptr<StelvaneClient>& client, const std::shared_ptr<LanDevice>& device) {
  if (!device) return nullptr;
  std::shared_ptr<StelvaneProxy> proxy = client->getProxy(static_cast<int>(device->id));
  if (!proxy || proxy->isFailed()) return nullptr;
  return makeInfo(*device, static_cast<uint16_t>(proxy->port()));
}

std::shared_ptr<LanDevice> deviceById(const std::shared_ptr<StelvaneClient>& client, int id) {
  auto devices = client->getLanDevices();
  auto it = devices.find(static_cast<uint32_t>(id));
  return it == devices.end() ? nullptr : it->second;
}

// Forwarding: the callback in the entry at this moment, if any.
void forwardStatus(const std::shared_ptr<CallbacksAndSlots>& record, Entry entry, int status) {
  if (!record) return;
  auto callback = reinterpret_cast<StelStatusCallback>(record->take(entry));
  if (callback) callback(status);
}

void forwardResult(const std::weak_ptr<CallbacksAndSlots>& weak, Entry entry, int status, const std::string& text) {
  auto record = weak.lock();
  if (!record) return;
  auto callback = reinterpret_cast<StelResultCallback>(record->take(entry));
  if (callback) callback(status, text.c_str());
}

void forwardDeviceState(const std::weak_ptr<CallbacksAndSlots>& weak, const std::weak_ptr<StelvaneClient>& client,
                        int state, const std::shared_ptr<LanDevice>& device) {
  auto record = weak.lock();
  auto owner = client.lock();
  if (!record || !owner || !device) return;
  auto callback = reinterpret_cast<StelLanDeviceCallback>(record->take(CallbacksAndSlots::kDeviceState));
  if (!callback) return;
  uint16_t port = 0;
  if (state != 0) {
    std::shared_ptr<StelvaneProxy> proxy = owner->getProxy(static_cast<int>(device->id));
    if (proxy) port = static_cast<uint16_t>(proxy->port());
  }
  callback(state, makeInfo(*device, port));
}

void forwardLocalDevice(const std::weak_ptr<CallbacksAndSlots>& weak) {
  auto record = weak.lock();
  if (!record) return;
  auto callback = reinterpret_cast<StelCallback>(record->take(CallbacksAndSlots::kLocalDevice));
  if (callback) callback();
}

// A standing registration: connect(client, record) makes the entry's
// connection. Without a client, or for a null callback, the entry is
// cleared and the result is empty; otherwise it is the client.
template <class Connect>
std::shared_ptr<StelvaneClient> registerStanding(Entry entry, AnyCallback callback, Connect connect) {
  auto record = currentCallbacks();
  auto client = currentClient();
  if (!callback || !client) {
    record->clear(entry);
    return nullptr;
  }
  std::weak_ptr<CallbacksAndSlots> weak = record;
  record->set(entry, callback, [&] { return connect(*client, weak); });
  return client;
}

// Connects the entry's forwarding to signal (at the back) and stores the
// callback; a null callback clears the entry. False for a null callback.
template <class Signal, class Slot>
bool registerEntry(CallbacksAndSlots& record, Entry entry, AnyCallback callback, Signal& signal, Slot slot) {
  if (!callback) {
    record.clear(entry);
    return false;
  }
  record.set(entry, callback, [&signal, &slot] { return signal.connect(slot); });
  return true;
}

// The three result entries of the communication client's operations.
template <class Signal>
bool registerStatusEntry(Entry entry, StelStatusCallback callback, Signal& signal) {
  auto record = currentCallbacks();
  std::weak_ptr<CallbacksAndSlots> weak = record;
  auto slot = [weak, entry](auto status) { forwardStatus(weak.lock(), entry, static_cast<int>(status)); };
  return registerEntry(*record, entry, reinterpret_cast<AnyCallback>(callback), signal, slot);
}

bool registerResultEntry(Entry entry, StelResultCallback callback, StelvaneClient::ResultSignal& signal) {
  auto record = currentCallbacks();
  std::weak_ptr<CallbacksAndSlots> weak = record;
  auto slot = [weak, entry](int status, const std::string& text) { forwardResult(weak, entry, status, text); };
  return registerEntry(*record, entry, reinterpret_cast<AnyCallback>(callback), signal, slot);
}

std::string text(const char* s) { return s ? s : ""; }

// The account entries: the client (made when needed) with the callback
// registered in entry, or empty when nothing is to be sent (a null
// callback, or no client, which reports 2 to the callback passed).
std::shared_ptr<StelvaneClient> accountEntry(Entry entry, StelResultCallback callback) {
  auto client = ensureClient();
  if (!client) {
    if (callback) callback(2, "");
    return nullptr;
  }
  auto& signal = entry == CallbacksAndSlots::kLogin ? client->loginResult : client->registerResult;
  if (!registerResultEntry(entry, callback, signal)) return nullptr;
  return client;
}

}  // namespace

std::shared_ptr<StelvaneClient> stelCurrentClientForTesting() { return currentClient(); }

extern "C" {

void stelInit(void) {
  guarded([] {
    createCoreRuntime();
    registerBrennockLanDeviceDiscoverer();
  });
}

void stelSetServerUrl(const char* url) {
  std::lock_guard<std::mutex> lock(state().lock);
  guarded([url] { state().serverUrl = url ? url : ""; });
}

void stelSetCacheDirectories(const char* cacheDir, const char* cacheDbPath) {
  std::lock_guard<std::mutex> lock(state().lock);
  guarded([cacheDir, cacheDbPath] {
    state().cacheDir = cacheDir ? cacheDir : "";
    state().cacheDbPath = cacheDbPath ? cacheDbPath : "";
  });
}

void stelSetMaxCacheDiskSpace(int64_t bytes) {
  state().diskLimit = bytes;
  if (auto client = currentClient()) client->setMaxCacheDiskSpace(bytes);
}

void stelSetMaxMemory(int64_t bytes) {
  state().memoryLimit = bytes;
  if (auto client = currentClient()) client->setMaxMemory(bytes);
}

void stelStart(void) { ensureClient(); }

void stelStop(void) {
  guarded([] {
    std::shared_ptr<StelvaneClient> client = currentClient();
    if (!client) return;
    client->stop();
    // A stopped client searches no more: its window's socket goes now, not
    // five seconds later (a quick start again would pile windows up).
    BrennockLanDeviceDiscoverer::endOpenWindows();
    std::shared_ptr<CallbacksAndSlots> callbacks;
    {
      std::lock_guard<std::mutex> lock(state().lock);
      if (state().client == client) {
        state().client.reset();
        callbacks.swap(state().callbacks);
      }
    }
  });
}

void stelTerminate(void) {
  guarded([] {
    // A search window still open holds its discoverer: ended first, on the
    // loop, before the runtime goes.
    BrennockLanDeviceDiscoverer::endOpenWindows();
    GlobalEnv::destroy();
  });
}

// ---------------------------------------------------------------- account

void stelLogin(const char* username, const char* password, int rememberMe, StelResultCallback callback) {
  guarded([=] {
    if (auto client = accountEntry(CallbacksAndSlots::kLogin, callback))
      client->login(text(username), text(password), rememberMe != 0);
  });
}

void stelLoginWithCookie(const char* cookie, StelResultCallback callback) {
  guarded([=] {
    if (auto client = accountEntry(CallbacksAndSlots::kLogin, callback)) client->loginWithCookie(text(cookie));
  });
}

void stelRegisterUser(const char* firstname, const char* lastname, const char* email, const char* password,
                      StelResultCallback callback) {
  guarded([=] {
    if (auto client = accountEntry(CallbacksAndSlots::kRegister, callback))
      client->registerUser(text(firstname), text(lastname), text(email), text(password));
  });
}

// ---------------------------------------------------------------- device list

void stelSetConfigurationReadyCallback(StelStatusCallback callback) {
  guarded([=] {
    registerStanding(CallbacksAndSlots::kConfigurationReady, reinterpret_cast<AnyCallback>(callback),
                     [](StelvaneClient& client, std::weak_ptr<CallbacksAndSlots> weak) {
                       return client.configurationReady.connect([weak](bool ok) {
                         forwardStatus(weak.lock(), CallbacksAndSlots::kConfigurationReady, ok ? 1 : 0);
                       });
                     });
  });
}

void stelSetLanDeviceActiveCallback(StelLanDeviceCallback callback) {
  guarded([=] {
    registerStanding(CallbacksAndSlots::kDeviceState, reinterpret_cast<AnyCallback>(callback),
                     [](StelvaneClient& client, std::weak_ptr<CallbacksAndSlots> weak) {
                       std::weak_ptr<StelvaneClient> owner =
                           std::static_pointer_cast<StelvaneClient>(client.shared_from_this());
                       return client.deviceState.connect([weak, owner](int state, std::shared_ptr<LanDevice> device) {
                         forwardDeviceState(weak, owner, state, device);
                       });
                     });
  });
}

void stelSetLocalDeviceAvailableCallback(StelCallback callback) {
  guarded([=] {
    auto client = registerStanding(CallbacksAndSlots::kLocalDevice, reinterpret_cast<AnyCallback>(callback),
                                   [](StelvaneClient& c, std::weak_ptr<CallbacksAndSlots> weak) {
                                     return c.localDeviceConnected.connect([weak] { forwardLocalDevice(weak); });
                                   });
    if (client) client->startLanDiscovery();
  });
}

void stelRefreshDeviceList(void) {
  guarded([] {
    auto client = currentClient();
    if (!client) {
      forwardStatus(currentCallbacks(), CallbacksAndSlots::kConfigurationReady, 0);
      return;
    }
    client->reloadConfiguration();
  });
}

int stelGetLanDeviceCount(void) {
  int count = -1;
  guarded([&count] {
    if (auto client = currentClient()) count = static_cast<int>(client->getLanDevices().size());
  });
  return count;
}

LanDeviceInfo* stelGetLanDeviceById(int id) {
  LanDeviceInfo* info = nullptr;
  guarded([&info, id] {
    if (auto client = currentClient()) info = recordOf(client, deviceById(client, id));
  });
  return info;
}

LanDeviceInfo* stelGetLanDeviceAtIndex(int index) {
  LanDeviceInfo* info = nullptr;
  guarded([&info, index] {
    auto client = currentClient();
    if (!client || index < 0) return;
    auto devices = client->getLanDevices();
    if (static_cast<size_t>(index) >= devices.size()) return;
    auto it = devices.begin();
    std::advance(it, index);
    info = recordOf(client, it->second);
  });
  return info;
}

void stelFreeLanDevice(LanDeviceInfo* device) {
  if (!device) return;
  free(device->deviceClass);
  free(device->name);
  free(device->owner);
  free(device);
}

// ---------------------------------------------------------------- device operations

void stelAddDevice(const char* code, StelStatusCallback callback) {
  guarded([=] {
    auto client = currentClient();
    if (!client) {
      forwardStatus(currentCallbacks(), CallbacksAndSlots::kAdd, CommClient::ACTIVATION_ERROR);
      return;
    }
    if (!registerStatusEntry(CallbacksAndSlots::kAdd, callback, client->activationResult)) return;
    client->activateLanDevice(text(code));
  });
}

void stelDeleteDevice(int id, StelStatusCallback callback) {
  guarded([=] {
    auto client = currentClient();
    if (!client) {
      forwardStatus(currentCallbacks(), CallbacksAndSlots::kDelete, CommClient::REMOVE_UNKNOWN);
      return;
    }
    if (!registerStatusEntry(CallbacksAndSlots::kDelete, callback, client->removeResult)) return;
    auto device = deviceById(client, id);
    if (!device || !device->gatewayClient) {
      callback(CommClient::REMOVE_UNKNOWN);
      return;
    }
    client->removeLanDevice(device->gatewayClient->id);
  });
}

void stelUnshareDevice(int id, const char* email, StelStatusCallback callback) {
  guarded([=] {
    auto client = currentClient();
    if (!client) {
      forwardStatus(currentCallbacks(), CallbacksAndSlots::kUnshare, CommClient::UNSHARE_UNKNOWN);
      return;
    }
    if (!registerStatusEntry(CallbacksAndSlots::kUnshare, callback, client->unshareResult)) return;
    if (!deviceById(client, id)) {
      callback(CommClient::UNSHARE_UNKNOWN);
      return;
    }
    client->unshareLanDevice(id, text(email));
  });
}

void stelShowActivationCode(void) {
  guarded([] {
    if (auto client = currentClient()) client->showActivationCode();
  });
}

}  // extern "C"
