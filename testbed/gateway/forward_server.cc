/*
 * Accepts connections on three listeners and decides, from a request's head and cookies, whether
 * to answer it here, forward it to a configured device or hand the connection to the RTSP bridge.
 * GatewayConfig::read fills the configuration, the constructor builds the listeners from it, and
 * open() must succeed before clients can connect. Accepted connections go to one shared proxy,
 * which calls back into route(); streams from the datagram tunnel get a proxy per port and enter
 * at tunnelled() instead. Both ways meet in device() and ownPortNumber(). applyKnobs changes
 * faults, delays and the verification outcome while the server runs.
 */
#include "forward_server.h"

#include <cstdlib>

#include "info_answer.h"
#include "loopback_address.h"

namespace gateway {

using testbed::Fault;
using testbed::HttpHead;
using testbed::NameValues;
using testbed::Route;

namespace {

const int kVerifyPortBefore35 = 4080;
const int kVerifyPortFrom35 = 4848;
const int kFileServicePort = 4080;

// An absent value counts as success and leaves *port alone, so the caller's default (0 in the
// configuration structs) stands. Anything else must be an integer from 0 to 65535.
bool readPort(const Json::Value& v, int* port) {
  if (v.isNull()) return true;
  if (!v.isInt() || v.asInt() < 0 || v.asInt() > 65535) return false;
  *port = v.asInt();
  return true;
}

// "3.4" -> 3, 4; a text without "." reads as N.0, nonsense as 0.0.
void parseVersion(const std::string& text, int* major, int* minor) {
  *major = atoi(text.c_str());
  // The part after the dot is read as a whole number, not as a decimal fraction: "3.10" gives
  // minor 10, so atLeast(3, 5) holds for it.
  size_t dot = text.find('.');
  *minor = dot == std::string::npos ? 0 : atoi(text.c_str() + dot + 1);
}

}  // namespace

bool GatewayConfig::read(const Json::Value& config, std::string* error) {
  const Json::Value& idValue = config["id"];
  if (!idValue.isUInt() || idValue.asUInt() == 0) {
    *error = "gateway: \"id\" must be a positive integer";
    return false;
  }
  id = idValue.asUInt();
  // A missing or non-string version becomes 0.0 and is no error. The gateway then behaves as the
  // oldest kind: plain public listener and verification on port 4080.
  parseVersion(config["version"].isString() ? config["version"].asString() : "", &major, &minor);
  if (config["lanHost"].isString()) lanHost = config["lanHost"].asString();
  info = config["info"];
  if (config["fileServiceDevice"].isUInt()) fileServiceDevice = config["fileServiceDevice"].asUInt();
  if (!readPort(config["lanPort"], &lanPort) || !readPort(config["publicPort"], &publicPort)) {
    *error = "gateway: bad port";
    return false;
  }
  const Json::Value& list = config["devices"];
  if (!list.isNull() && !list.isObject()) {
    *error = "gateway: \"devices\" must be an object";
    return false;
  }
  // For a null list getMemberNames() is empty, so a configuration without devices is valid. The
  // address is fresh for each key, so an omitted port or rtspPort stays 0 and does not carry over
  // from the device before.
  for (const std::string& key : list.getMemberNames()) {
    const Json::Value& d = list[key];
    DeviceAddress address;
    if (!d.isObject() || !d["host"].isString() || !readPort(d["port"], &address.port) ||
        !readPort(d["rtspPort"], &address.rtspPort)) {
      *error = "gateway: bad device " + key;
      return false;
    }
    address.host = d["host"].asString();
    devices[static_cast<uint32_t>(strtoul(key.c_str(), nullptr, 10))] = address;
  }
  return true;
}

ForwardServer::ForwardServer(event_base* base, const GatewayConfig& config, SSL_CTX* tls)
    : base_(base),
      config_(config),
      proxy_(base, log_, [this](const HttpHead& h, const NameValues& c) { return route(h, c); }),
      bridge_(base) {
  // Each callback holds its own copy of the name, because it outlives this call and the parameter
  // is only a reference. The sides_ entries made here are the ones that ports(), open() and
  // accepted() rely on.
  auto make = [&](const std::string& name, testbed::Security security) {
    sides_[name].listener.reset(new testbed::Listener(
        base_, name, security, tls, [this, name](bufferevent* bev, bool isTls) { accepted(name, bev, isTls); }));
  };
  make("lan", testbed::Security::kPlain);
  make("public", config_.atLeast(3, 0) ? testbed::Security::kTls : testbed::Security::kPlain);
  make("link", testbed::Security::kPlain);
}

bool ForwardServer::open(std::string* error) {
  // The chain stops at the first listener that fails, leaving the later ones unopened and *error
  // describing that failure.
  return sides_["lan"].listener->open(config_.lanHost, config_.lanPort, error) &&
         sides_["public"].listener->open("127.0.0.1", config_.publicPort, error) &&
         sides_["link"].listener->open("127.0.0.1", 0, error);
}

Json::Value ForwardServer::ports() const {
  Json::Value v;
  v["id"] = config_.id;
  v["lanHost"] = config_.lanHost;
  v["lan"] = sides_.at("lan").listener->port();
  v["public"] = sides_.at("public").listener->port();
  v["publicTls"] = sides_.at("public").listener->tls();
  v["link"] = sides_.at("link").listener->port();
  return v;
}

// Uses find and not operator[], since the latter would add a Side with a null listener, which
// setOffline would then dereference in its loop.
ForwardServer::Side* ForwardServer::side(const std::string& name) {
  auto it = sides_.find(name);
  return it == sides_.end() ? nullptr : &it->second;
}

void ForwardServer::accepted(const std::string& name, bufferevent* bev, bool tls) {
  testbed::ConnectionOptions options;
  options.listener = name;
  options.tls = tls;
  // The delay is read at the moment of acceptance, so a slowMs knob set later affects only
  // connections accepted after it.
  options.slowMs = sides_[name].slowMs;
  proxy_.adopt(bev, options);
}

Route ForwardServer::route(const HttpHead& head, const NameValues& cookies) {
  // Tested ahead of the GC_ID comparison, so an info request is answered here without having to
  // name this gateway.
  if (isInfoRequest(head, cookies)) return infoRoute(config_);
  Route r;
  bool found = false;
  std::string gc = testbed::valueOf(cookies, "GC_ID", &found);
  // The ids are compared as text: with id 7, a GC_ID of "7" passes, while "07" is refused with
  // 403.
  if (!found || gc != std::to_string(config_.id)) {
    r.status = 403;
    r.body = "this is gateway client " + std::to_string(config_.id) + ", not " + (found ? gc : "(none)");
    r.label = "refused";
    return r;
  }
  std::string ld = testbed::valueOf(cookies, "LD_ID", &found);
  if (found) return device(ld);
  const std::string setCookie = head.header("Set-Cookie");
  // rfind with position 0 tests only the start of the header, and substr(5) then drops the "dest="
  // prefix. With any other value the request falls through to the gateway's own port.
  if (setCookie.rfind("dest=", 0) == 0) return bridge(setCookie.substr(5));
  return ownPort(head, cookies);
}

Route ForwardServer::bridge(const std::string& destination) {
  Route r;
  r.label = "bridge " + destination;
  // Cuts at the last colon, so the port is left out of the check and only the host decides. A
  // destination without a colon is compared whole.
  const std::string host = destination.substr(0, destination.rfind(':'));
  bool known = isLoopbackAddress(host);
  for (const auto& d : config_.devices) known = known || d.second.host == host;
  if (!known) {
    r.status = 403;
    r.body = destination + " is no device of this gateway";
    return r;
  }
  // The destination is captured by value because the callback outlives this call's reference
  // parameter. From here bridge_ handles the client connection and no device lookup by LD_ID takes
  // place.
  r.takeOver = [this, destination](bufferevent* client, const HttpHead& head) {
    bridge_.adopt(client, head, destination, "application/x-rtsp-tunnelled");
  };
  return r;
}

Route ForwardServer::device(const std::string& ld) {
  Route r;
  r.label = "device " + ld;
  // Only one to ten decimal digits are looked up. An empty id or one like "12a" goes straight to
  // end() and gets the 404, so strtoul never sees text it would half accept.
  auto it = ld.find_first_not_of("0123456789") == std::string::npos && !ld.empty() && ld.size() < 11
                ? config_.devices.find(static_cast<uint32_t>(strtoul(ld.c_str(), nullptr, 10)))
                : config_.devices.end();
  if (it == config_.devices.end()) {
    r.status = 404;
    r.body = "no device " + ld + " behind this gateway";
    return r;
  }
  r.forward = true;
  r.host = it->second.host;
  r.port = it->second.port;
  // The 502 and its text travel with the forwarding route as the answer for a device that cannot
  // be reached.
  r.status = 502;
  r.body = "device " + ld + " cannot be reached";
  return r;
}

Route ForwardServer::ownPort(const HttpHead& head, const NameValues& cookies) {
  return ownPortNumber(head, testbed::valueOf(cookies, "DST_PORT"));
}

std::set<int> ForwardServer::ownPorts() const {
  // From version 3.5 the set is {4080, 4848}; before it both values are 4080 and the set has one
  // element. IceSession::start takes the largest element as the verification port, so adding a
  // port above it here would change that choice.
  return {config_.atLeast(3, 5) ? kVerifyPortFrom35 : kVerifyPortBefore35, kFileServicePort};
}

void ForwardServer::adoptTunnelled(bufferevent* bev, int port) {
  // A tunnelled stream need not name its port in a cookie, so each port gets its own proxy whose
  // callback remembers the number. The proxy is created on first use and reused for later streams
  // to that port.
  std::unique_ptr<testbed::ProxyServer>& proxy = tunnelled_[port];
  if (!proxy) {
    proxy.reset(new testbed::ProxyServer(
        base_, log_, [this, port](const HttpHead& h, const NameValues& c) { return tunnelled(h, c, port); }));
  }
  testbed::ConnectionOptions options;
  options.listener = "ice";
  proxy->adopt(bev, options);
}

// Inside the tunnel the storage device's file service is the gateway's port
// 4080 with SERVICE=STEL (the storage box is its own gateway); the rest is
// the gateway's own port.
Route ForwardServer::tunnelled(const HttpHead& head, const NameValues& cookies, int port) {
  if (port == kFileServicePort && testbed::valueOf(cookies, "SERVICE") == "STEL" && config_.fileServiceDevice != 0)
    return device(std::to_string(config_.fileServiceDevice));
  return ownPortNumber(head, std::to_string(port));
}

Route ForwardServer::ownPortNumber(const HttpHead& head, const std::string& port) {
  Route r;
  r.label = "port " + port;
  int verifyPort = config_.atLeast(3, 5) ? kVerifyPortFrom35 : kVerifyPortBefore35;
  // At most five digits reach atoi, so it cannot overflow. Empty, longer or non-numeric text
  // becomes -1, matches neither port and ends in the 502 below.
  int number = port.size() < 6 && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos
                   ? atoi(port.c_str())
                   : -1;
  if (number != verifyPort && number != kFileServicePort) {
    r.status = 502;
    r.body = "nothing listens on port " + port + " of the gateway";
    return r;
  }
  std::string path = head.target.substr(0, head.target.find('?'));
  // The query is already cut off, so "/verify?x=1" still matches. From version 3.5 port 4080 does
  // listen, but "/verify" on it gives 404 because only 4848 verifies.
  if (path != "/verify" || number != verifyPort) {
    r.status = 404;
    r.body = "not found";
    return r;
  }
  if (verifyFails_ && std::chrono::steady_clock::now() >= verifyFailFrom_) {
    r.status = verifyStatus_;
    r.body = "verification fails";
    return r;
  }
  r.status = 200;
  r.body = "OK";
  return r;
}

bool ForwardServer::setOffline(bool offline) {
  offline_ = offline;
  bool ok = true;
  // The &= does not short-circuit, so the remaining listeners are still switched after one fails.
  // Coming back on line restores each side's stored fault, not simply "no fault".
  for (auto& s : sides_) ok &= s.second.listener->setFault(offline ? Fault::kRefused : s.second.fault);
  if (offline) proxy_.closeAll();
  return ok;
}

bool ForwardServer::applyKnobs(const Json::Value& knobs, std::string* error) {
  std::string name = knobs["listener"].isString() ? knobs["listener"].asString() : "";
  std::vector<Side*> targets;
  if (name.empty()) {
    // An empty or missing name means both client-facing listeners. The link listener cannot be
    // chosen by name and changes only through "offline".
    targets = {side("lan"), side("public")};
  } else if (name == "lan" || name == "public") {
    targets = {side(name)};
  } else {
    *error = "listener must be \"lan\", \"public\" or \"\"";
    return false;
  }
  if (knobs.isMember("fault")) {
    Fault fault;
    if (!knobs["fault"].isString() || !testbed::parseFault(knobs["fault"].asString(), &fault)) {
      *error = "unknown fault";
      return false;
    }
    for (Side* s : targets) {
      // The fault is stored even while off line, when the listeners must keep refusing;
      // setOffline(false) applies it later.
      s->fault = fault;
      if (!offline_ && !s->listener->setFault(fault)) {
        *error = "cannot reopen the port";
        return false;
      }
      // Connections already open go too, so the next attempt meets the fault.
      if (fault != Fault::kNone) proxy_.closeListener(s->listener->name());
    }
  }
  if (knobs.isMember("slowMs")) {
    if (!knobs["slowMs"].isInt() || knobs["slowMs"].asInt() < 0) {
      *error = "slowMs must be a non-negative integer";
      return false;
    }
    for (Side* s : targets) s->slowMs = knobs["slowMs"].asInt();
  }
  if (knobs.isMember("verifyFailInMs")) {
    const Json::Value& in = knobs["verifyFailInMs"];
    const Json::Value& status = knobs["verifyStatus"];
    if (!in.isInt() || (!status.isNull() && !status.isInt())) {
      *error = "verifyFailInMs and verifyStatus must be integers";
      return false;
    }
    // A negative delay switches the failure off, and 0 makes it start at once. With 1500,
    // "/verify" answers 200 for a second and a half and then verifyStatus_, which keeps its
    // earlier value (503 at first) when the knob gives none.
    verifyFails_ = in.asInt() >= 0;
    verifyFailFrom_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(in.asInt());
    if (status.isInt()) verifyStatus_ = status.asInt();
  }
  if (knobs.isMember("offline")) {
    if (!knobs["offline"].isBool()) {
      *error = "offline must be true or false";
      return false;
    }
    if (!setOffline(knobs["offline"].asBool())) {
      *error = "cannot reopen the ports";
      return false;
    }
  }
  return true;
}

}  // namespace gateway
