/*
 * Accepts HTTP connections on three listeners and forwards requests to the gateway that their
 * GC_ID cookie names. The constructor builds the listeners, open binds them, and each accepted
 * connection goes to proxy_, which calls back into route for a target. These steps share config_:
 * route reads its gateway map, and the accept callback reads the idle timeout, which applyKnobs
 * can change.
 */
#include "http_relay.h"

#include <cstdlib>

namespace httprelay {

using testbed::Route;

namespace {

// An absent port is accepted and leaves *port as it was, so the caller's default stands; 0 is
// accepted too.
bool readPort(const Json::Value& v, int* port) {
  if (v.isNull()) return true;
  if (!v.isInt() || v.asInt() < 0 || v.asInt() > 65535) return false;
  *port = v.asInt();
  return true;
}

}  // namespace

bool RelayConfig::read(const Json::Value& config, std::string* error) {
  if (config["host"].isString()) host = config["host"].asString();
  if (!readPort(config["plainPort"], &plainPort) || !readPort(config["tlsPort"], &tlsPort) ||
      !readPort(config["port1443"], &port1443)) {
    *error = "relay: bad port";
    return false;
  }
  const Json::Value& idle = config["idleTimeoutMs"];
  if (!idle.isNull() && (!idle.isInt() || idle.asInt() < 0)) {
    *error = "relay: bad idleTimeoutMs";
    return false;
  }
  if (idle.isInt()) idleTimeoutMs = idle.asInt();
  const Json::Value& list = config["gateways"];
  if (!list.isNull() && !list.isObject()) {
    *error = "relay: \"gateways\" must be an object";
    return false;
  }
  for (const std::string& key : list.getMemberNames()) {
    const Json::Value& g = list[key];
    int port = 0;
    if (!g.isObject() || !g["host"].isString() || !readPort(g["port"], &port)) {
      *error = "relay: bad gateway " + key;
      return false;
    }
    gateways[static_cast<uint32_t>(strtoul(key.c_str(), nullptr, 10))] = {g["host"].asString(), port};
  }
  return true;
}

HttpRelay::HttpRelay(event_base* base, const RelayConfig& config, SSL_CTX* tls)
    : config_(config),
      proxy_(base, log_, [this](const testbed::HttpHead&, const testbed::NameValues& c) { return route(c); }) {
  auto make = [&](const std::string& name, testbed::Security security) {
    // name is captured by copy because the callback outlives the call to make.
    listeners_[name].reset(new testbed::Listener(base, name, security, tls, [this, name](bufferevent* bev, bool isTls) {
      testbed::ConnectionOptions options;
      options.listener = name;
      options.tls = isTls;
      options.idleTimeoutMs = config_.idleTimeoutMs;
      proxy_.adopt(bev, options);
    }));
  };
  make("plain", testbed::Security::kAuto);
  make("tls", testbed::Security::kTls);
  make("port1443", testbed::Security::kPlain);
}

bool HttpRelay::open(std::string* error) {
  // The first failure ends the chain: later listeners are not tried, and error keeps that
  // listener's message.
  return listeners_["plain"]->open(config_.host, config_.plainPort, error) &&
         listeners_["tls"]->open(config_.host, config_.tlsPort, error) &&
         listeners_["port1443"]->open(config_.host, config_.port1443, error);
}

Json::Value HttpRelay::ports() const {
  Json::Value v;
  v["host"] = config_.host;
  // Taken from the listeners, not from config_, where a port may be 0.
  v["plain"] = listeners_.at("plain")->port();
  v["tls"] = listeners_.at("tls")->port();
  v["port1443"] = listeners_.at("port1443")->port();
  return v;
}

Route HttpRelay::route(const testbed::NameValues& cookies) const {
  Route r;
  bool found = false;
  std::string gc = testbed::valueOf(cookies, "GC_ID", &found);
  // The result starts as a refusal; a match below adds the target and replaces the body but leaves
  // this status in place.
  r.status = 502;
  r.label = "gateway " + gc;
  // strtoul alone would read "12abc" as 12 and "abc" as 0, so only one to ten digits count as an
  // id. Anything else skips the lookup and gets the 502.
  bool number = found && !gc.empty() && gc.size() < 11 && gc.find_first_not_of("0123456789") == std::string::npos;
  auto it = number ? config_.gateways.find(static_cast<uint32_t>(strtoul(gc.c_str(), nullptr, 10)))
                   : config_.gateways.end();
  if (it == config_.gateways.end()) {
    r.body = "gateway client " + (found ? gc : std::string("(none)")) + " is not connected to the relay";
    return r;
  }
  r.forward = true;
  r.host = it->second.first;
  r.port = it->second.second;
  r.body = "gateway client " + gc + " cannot be reached";
  return r;
}

bool HttpRelay::applyKnobs(const Json::Value& knobs, std::string* error) {
  if (knobs.isMember("idleTimeoutMs")) {
    const Json::Value& idle = knobs["idleTimeoutMs"];
    if (!idle.isInt() || idle.asInt() < 0) {
      *error = "idleTimeoutMs must be a non-negative integer";
      return false;
    }
    // Applies to connections accepted from now on; the options of earlier ones were filled in when
    // they were accepted.
    config_.idleTimeoutMs = idle.asInt();
  }
  return true;
}

Json::Value HttpRelay::stats() const {
  Json::Value v;
  for (const auto& l : listeners_) v["accepted"][l.first] = l.second->accepted();
  v["open"] = proxy_.openConnections();
  return v;
}

// Touches only the listeners' counts, not the open connections that stats also reports.
void HttpRelay::resetStats() {
  for (auto& l : listeners_) l.second->resetCount();
}

}  // namespace httprelay
