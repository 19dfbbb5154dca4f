/*
 * Ties the account service, the device list, the tunnels and the local cache together for one
 * client. Account requests go out through post and AccountReply reads their replies; an accepted
 * login loads the configuration, and onConfigurationReady then brings the proxies in line and
 * emits the results. Tunnel changes arrive in onLanDeviceStateChanged, which switches the device's
 * proxy on or off. proxyMutex_ covers proxies_ and stopped_, cookieMutex_ the cookie and
 * writerMutex_ the writer's stop flag; the result signals are emitted with none of them held.
 */
#include "nas/client/StelvaneClient.h"

#include <json/writer.h>

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/cache/DBImplementation.h"
#include "nas/cache/FSImplementation.h"
#include "nas/cache/SQLiteImplementation.h"
#include "nas/client/AccountReply.h"
#include "nas/client/LanDeviceNAS.h"
#include "core/config/ConfigurationImpl.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "nas/localapi/Cache.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/HTTPRequestAsyncImplementation.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"

namespace {

const char* const kDeviceClass = "nas";

// The empty indentation puts the whole value on one line, so a cookie login becomes
// {"rememberMeCookie":"abc"} and a newline.
std::string compactLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

std::string statusCode(const std::shared_ptr<HTTPClient>& client) {
  std::shared_ptr<HTTPResponse> response = client ? client->getResponse() : nullptr;
  return response ? response->getStatus() : std::string();
}

// A failed, cut or unfinished exchange counts as no answer.
bool failed(const std::shared_ptr<HTTPClient>& client) {
  return !client || client->hasError() || !client->isComplete();
}

}  // namespace

std::shared_ptr<StelvaneClient> StelvaneClient::create(const std::string& baseUrl, const std::string& tunnelKind,
                                                       const std::string& cacheDir, const std::string& cacheDbPath) {
  auto configuration = std::make_shared<ConfigurationImpl>(baseUrl, ConfigurationImpl::Profile::kStorage);
  auto client =
      std::make_shared<StelvaneClient>(Passkey{}, configuration, baseUrl, tunnelKind, cacheDir, cacheDbPath);
  // Not done in the constructor, because shared_from_this works only once a shared_ptr owns the
  // object.
  client->connectSignals();
  return client;
}

StelvaneClient::StelvaneClient(Passkey, std::shared_ptr<ConfigurationImpl> configuration, const std::string& baseUrl,
                               const std::string& tunnelKind, const std::string& cacheDir,
                               const std::string& cacheDbPath)
    : CommClient(configuration), config_(std::move(configuration)), baseUrl_(baseUrl) {
  // Has to come before the first load, since the configuration makes its devices by class name.
  registerLanDeviceNAS();
  cache_ = createCache(cacheDir, cacheDbPath);
  // Any other string leaves firstTunnelKind as the base class set it.
  if (tunnelKind == "ice" || tunnelKind == "p2p") {
    firstTunnelKind = kIce;
  } else if (tunnelKind == "relay") {
    firstTunnelKind = kRelay;
  }
}

StelvaneClient::~StelvaneClient() {
  for (auto& connection : connections_) connection.disconnect();
  // Declared outside the locked block, so the proxies are destroyed after the mutex is released.
  std::map<int, Served> proxies;
  {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    proxies.swap(proxies_);
  }
}

std::shared_ptr<Cache> StelvaneClient::createCache(const std::string& cacheDir, const std::string& cacheDbPath) {
  // Made by name below, and by the cache for its forwardings.
  registerHTTPRequestAsyncImplementation();
  registerFSImplementation();
  registerSQLiteImplementation();
  registerDBImplementation();
  auto fs = papa::factory<FSInterface, std::string, 0>::instance().Create("FSImplementation");
  // With cacheDir "/data" and the separator "/" the files go to "/data/cache"; the database path
  // is used as given.
  const std::string folder = cacheDir + fs->separator() + "cache";
  auto sqlite = papa::factory<SQLiteInterface, std::string, 0>::instance().Create("SQLiteImplementation");
  auto db = papa::factory<DBInterface, std::string, 2, std::string, std::shared_ptr<SQLiteInterface>>::instance()
                .Create("DBImplementation", cacheDbPath, sqlite);
  return std::make_shared<Cache>(folder, fs, db, std::make_shared<HTTPRequestAsyncFactory>(),
                                 GlobalEnv::getInstance());
}

// Slots hold the client weakly: the signals belong to objects the client
// owns or to the client itself, and must not keep it.
void StelvaneClient::connectSignals() {
  std::weak_ptr<StelvaneClient> weak = std::static_pointer_cast<StelvaneClient>(shared_from_this());
  // at_front runs this slot ahead of the others on the signal, so the proxies are already up to
  // date when those see the new configuration.
  connections_.push_back(config_->getConfigurationReadySignal().connect(
      [weak](bool ok) {
        if (auto self = weak.lock()) self->onConfigurationReady(ok);
      },
      boost::signals2::at_front));
  connections_.push_back(lanDeviceChanged.connect([weak](std::shared_ptr<LanDevice> device) {
    if (auto self = weak.lock()) self->onLanDeviceStateChanged(device);
  }));
  connections_.push_back(activationResult.connect([weak](LanDeviceActivationStatus status) {
    if (auto self = weak.lock()) self->onDeviceOperationResult(status);
  }));
  connections_.push_back(removeResult.connect([weak](GatewayClientRemoveStatus status) {
    if (auto self = weak.lock()) self->onDeviceOperationResult(status);
  }));
  connections_.push_back(unshareResult.connect([weak](LanDeviceUnshareStatus status) {
    if (auto self = weak.lock()) self->onDeviceOperationResult(status);
  }));
}

// ---------------------------------------------------------------- life cycle

void StelvaneClient::start() {
  {
    std::lock_guard<std::mutex> lock(writerMutex_);
    // Checked under the mutex that stop also takes, so a start racing a stop cannot bring the
    // writer back up after it was ended. A stopped client does not start again.
    if (writerStopped_) return;
    cache_->store().writer().start();
  }
  CommClient::start();
}

// The order goes from the users of the cache inwards: the proxies stop serving and are released,
// the cache gives up its queries, then the writer stops, and the base class comes last.
void StelvaneClient::stop() {
  std::map<int, Served> proxies;
  {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    // From here on onConfigurationReady returns at its first check and emits nothing.
    stopped_ = true;
    for (auto& entry : proxies_) entry.second.proxy->setReady(false);
    proxies.swap(proxies_);
  }
  proxies.clear();  // outside the lock: each posts its teardown
  abandonCacheQueries();
  {
    std::lock_guard<std::mutex> lock(writerMutex_);
    writerStopped_ = true;
    cache_->store().writer().stop();
  }
  CommClient::stop();
}

void StelvaneClient::abandonCacheQueries() {
  std::shared_ptr<GlobalEnv> env;
  try {
    env = GlobalEnv::getInstance();
  } catch (const std::exception&) {
  }
  // On the loop thread a wait would block the very thread that has to run the task, so the call is
  // made directly there, and also when there is no runtime.
  if (!env || env->isLoopThread()) {
    cache_->abandonQueries();
    return;
  }
  // The promise and the cache are shared with the task because it may run after the wait below has
  // given up and this function has returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::shared_ptr<Cache> cache = cache_;
  env->execute([cache, done] {
    cache->abandonQueries();
    done->set_value();
  });
  // Bounded: a loop that no longer runs does not hold up the stop.
  ended.wait_for(std::chrono::seconds(10));
}

void StelvaneClient::requestLanDevices(const std::string& sessionId) { config_->load(sessionId, kDeviceClass); }

Configuration::LanDeviceMap StelvaneClient::getLanDevices() const { return config_->getLanDevices(); }

// Returns a shared pointer, so the caller's proxy stays alive even if updateProxies drops it from
// the map meanwhile.
std::shared_ptr<StelvaneProxy> StelvaneClient::getProxy(int id) const {
  std::lock_guard<std::mutex> lock(proxyMutex_);
  auto it = proxies_.find(id);
  return it == proxies_.end() ? nullptr : it->second.proxy;
}

void StelvaneClient::setMaxCacheDiskSpace(int64_t bytes) { cache_->store().setMaxCacheDiskSpace(bytes); }

void StelvaneClient::setMaxMemory(int64_t bytes) { cache_->store().writer().setMaxMemory(bytes); }

// ---------------------------------------------------------------- device list

void StelvaneClient::onConfigurationReady(bool ok) {
  {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    if (stopped_) return;
  }
  std::vector<std::shared_ptr<LanDevice>> offline;
  // After a failed load the proxies stay as they were and no device is reported offline.
  if (ok) offline = updateProxies();
  // The exchange reads and clears the flag in one step, so later reloads do not announce the login
  // again. LOGIN_OK is sent even if the load failed, because the service had already accepted the
  // login.
  if (loginPending_.exchange(false)) {
    std::string cookie;
    {
      std::lock_guard<std::mutex> lock(cookieMutex_);
      cookie = cookie_;
    }
    loginResult(LOGIN_OK, cookie);
  }
  configurationReady(ok);
  // Comes last, so listeners have heard of the new configuration before single devices are
  // reported offline.
  for (const auto& device : offline) deviceState(0, device);
}

// Brings proxies_ in line with the configuration and returns the devices to report offline.
// Holding 1 and 2 with a new list of 2 and 3, it keeps 2, makes a proxy for 3 and drops 1. Device
// 1 is returned, and 3 as well unless its gateway is connected.
std::vector<std::shared_ptr<LanDevice>> StelvaneClient::updateProxies() {
  std::vector<std::shared_ptr<LanDevice>> fresh, gone;
  std::vector<Served> dropped;  // destroyed after the lock is released
  const Configuration::LanDeviceMap devices = config_->getLanDevices();
  auto self = std::static_pointer_cast<StelvaneClient>(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(proxyMutex_);
    // Starts as a copy of everything held; ids still in the configuration are erased from it, so
    // what remains has left the list.
    std::map<int, Served> old = proxies_;
    for (const auto& entry : devices) {
      const std::shared_ptr<LanDevice>& device = entry.second;
      const int id = static_cast<int>(entry.first);
      auto held = proxies_.find(id);
      // A failed proxy is not kept: the code below replaces it with a new one under the same id,
      // so each reload gives it another try.
      if (held != proxies_.end() && !held->second.proxy->isFailed()) {
        old.erase(id);
        Served& served = held->second;
        // A new record (another gateway, or its gateway's record replaced)
        // whose gateway has no tunnel: its server stops serving until one
        // comes up. Joining a gateway whose tunnel serves is announced by
        // the communication client.
        if (served.device != device && served.proxy->isReady() && !tunnelServes(*device)) {
          served.proxy->setReady(false);
          fresh.push_back(device);
        }
        served.device = device;
        continue;
      }
      if (held != proxies_.end()) {
        // This extra reference keeps the assignment below from destroying the old proxy while the
        // mutex is held.
        dropped.push_back(held->second);
        old.erase(id);
      }
      proxies_[id] = Served{std::make_shared<StelvaneProxy>(self, cache_, device, 0), device};
      if (!device->gatewayClient || !device->gatewayClient->connected) fresh.push_back(device);
    }
    for (const auto& entry : old) {
      dropped.push_back(entry.second);
      proxies_.erase(entry.first);
      gone.push_back(entry.second.device);
    }
  }
  fresh.insert(fresh.end(), gone.begin(), gone.end());
  return fresh;
}

bool StelvaneClient::tunnelServes(const LanDevice& device) {
  return device.gatewayClient && device.gatewayClient->tunnelConnected;
}

void StelvaneClient::onLanDeviceStateChanged(const std::shared_ptr<LanDevice>& device) {
  if (!device) return;
  const int state = tunnelServes(*device) ? 1 : 0;
  std::shared_ptr<StelvaneProxy> proxy = getProxy(static_cast<int>(device->id));
  // Without a working proxy the change raises no event, since nothing could serve the device.
  if (!proxy || proxy->isFailed()) return;
  // Done before the signal, so a listener that calls getProxy on state 1 finds the proxy already
  // switched on.
  proxy->setReady(state != 0);
  deviceState(state, device);
}

// ---------------------------------------------------------------- device operations

void StelvaneClient::onDeviceOperationResult(int status) {
  // The activation, removal and unshare results all end here as integers. On 0 the list is loaded
  // again with the current session, which is how the change reaches the proxies; other values
  // leave everything as it is.
  if (status == 0) config_->load(config_->getSessionId(), kDeviceClass);
}

void StelvaneClient::activateLanDevice(const std::string& code) { CommClient::activateLanDevice(baseUrl_, code); }

void StelvaneClient::removeLanDevice(uint32_t gatewayClientId) {
  CommClient::removeGatewayClient(baseUrl_, gatewayClientId);
}

void StelvaneClient::unshareLanDevice(int id, const std::string& email) {
  CommClient::unshareLanDevice(baseUrl_, id, email);
}

void StelvaneClient::showActivationCode() { config_->sendRequest("/gc/showactivationcode", nullptr, -1.0f); }

// ---------------------------------------------------------------- account

void StelvaneClient::login(const std::string& username, const std::string& password, bool rememberMe) {
  Json::Value body(Json::objectValue);
  body["username"] = username;
  body["password"] = password;
  body["rememberMe"] = rememberMe;
  // The reply callback holds the client strongly, unlike the signal slots, so the client outlives
  // the exchange.
  auto self = std::static_pointer_cast<StelvaneClient>(shared_from_this());
  post("/kv/user/authenticate", compactLine(body), [self](std::shared_ptr<HTTPClient> c) { self->onLoginReply(c); });
}

void StelvaneClient::loginWithCookie(const std::string& cookie) {
  Json::Value body(Json::objectValue);
  body["rememberMeCookie"] = cookie;
  auto self = std::static_pointer_cast<StelvaneClient>(shared_from_this());
  post("/kv/user/check", compactLine(body),
       [self, cookie](std::shared_ptr<HTTPClient> c) { self->onCookieLoginReply(cookie, c); });
}

void StelvaneClient::registerUser(const std::string& firstname, const std::string& lastname,
                                  const std::string& email, const std::string& password) {
  Json::Value body(Json::objectValue);
  // The email is sent as the user name too.
  body["username"] = email;
  body["password"] = password;
  body["email"] = email;
  body["firstname"] = firstname;
  body["lastname"] = lastname;
  auto self = std::static_pointer_cast<StelvaneClient>(shared_from_this());
  post("/kv/user/register", compactLine(body),
       [self, email](std::shared_ptr<HTTPClient> c) { self->onRegisterReply(email, c); });
}

// An exception while the request is built or sent does not reach the caller; its text is recorded
// on the client and the reply handler is run with it.
void StelvaneClient::post(const std::string& path, const std::string& body, Reply reply) {
  auto client = std::make_shared<HTTPClient>(reply, false);
  try {
    auto request = std::make_shared<HTTPRequest>(baseUrl_ + path, 0);
    request->setMethod("POST");
    request->setHeader("content-type", "application/json");
    request->setBody(body);
    client->send(request, -1.0f);
  } catch (const std::exception& e) {
    client->errorString(e.what());
    // Run through the loop, so a request that could not be sent ends in the same handler as one
    // that was answered.
    GlobalEnv::getInstance()->execute([reply, client] { reply(client); });
  }
}

void StelvaneClient::onLoginReply(const std::shared_ptr<HTTPClient>& client) {
  AccountReply::Login login = AccountReply::readLogin(failed(client), statusCode(client), client->getBody());
  if (login.accepted) {
    // Success is not announced yet: LOGIN_OK waits until the configuration load ends. A refusal is
    // reported at once, with an empty cookie.
    acceptLogin(login.sessionId, login.cookie);
  } else {
    loginResult(login.status, std::string());
  }
}

void StelvaneClient::onCookieLoginReply(const std::string& cookie, const std::shared_ptr<HTTPClient>& client) {
  AccountReply::Login login = AccountReply::readCookieLogin(failed(client), statusCode(client), client->getBody());
  if (login.accepted) {
    acceptLogin(login.sessionId, cookie);
  } else {
    loginResult(login.status, std::string());
  }
}

void StelvaneClient::acceptLogin(const std::string& sessionId, const std::string& cookie) {
  {
    std::lock_guard<std::mutex> lock(cookieMutex_);
    cookie_ = cookie;
  }
  // The cookie and this flag are set before the load begins, because onConfigurationReady reads
  // both when it ends. Set afterwards, the flag could be missed and the login would get no result.
  loginPending_ = true;
  config_->load(sessionId, kDeviceClass);
}

void StelvaneClient::onRegisterReply(const std::string& email, const std::shared_ptr<HTTPClient>& client) {
  int status = AccountReply::readRegister(failed(client), statusCode(client), client->getBody());
  // The email is passed on only with REGISTER_OK; other statuses come with an empty string.
  registerResult(status, status == REGISTER_OK ? email : std::string());
}
