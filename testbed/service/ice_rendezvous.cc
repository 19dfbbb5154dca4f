/*
 * Relays a client's candidate text to a gateway on the local machine and turns its reply into the
 * client's answer, without blocking the event loop. search checks the request, files an Exchange
 * in exchanges_ and posts the text; libevent later calls onReply, which ends the exchange through
 * finish. Requests refused early are answered directly and never enter the list. An exchange's
 * connection moves from exchanges_ to retired_ when it ends, so it has one owner at a time.
 */
#include "ice_rendezvous.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <json/reader.h>

#include "wire_text.h"

namespace service {

using testbed::percentDecode;
using testbed::valueOf;

namespace {

// A longer reply is not copied; the body stays empty, fails to parse and is answered as FAILED.
const size_t kMaxGatewayAnswer = 64 * 1024;

// Valid JSON that is not an object, such as "[1]", is refused too, so callers can look up members
// by name.
bool parseObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, nullptr) && value->isObject();
}

// Stricter than its name: the integer must also lie in 0 to 65535, so 70000 fails.
bool isInt(const Json::Value& v) { return v.isInt() && v.asInt() >= 0 && v.asInt() <= 65535; }

}  // namespace

IceRendezvous::~IceRendezvous() {
  // Pending requests go with their connections, without their callbacks.
  for (auto& e : exchanges_) evhttp_connection_free(e->connection);
  freeRetired();
}

void IceRendezvous::freeRetired() {
  for (evhttp_connection* c : retired_) evhttp_connection_free(c);
  retired_.clear();
}

// Replaces the whole map; a scenario that cannot be parsed leaves it empty, and searches then
// answer FAILED.
void IceRendezvous::load(const std::string& scenarioJson) {
  gateways_.clear();
  Json::Value root;
  if (!parseObject(scenarioJson, &root) || !root["_iceGateways"].isObject()) return;
  const Json::Value& all = root["_iceGateways"];
  for (const std::string& name : all.getMemberNames()) {
    uint32_t id;
    // An entry with an unreadable id or a port outside 1 to 65535 is skipped and the others are
    // kept.
    if (Account::readId(Json::Value(name), &id) && all[name].isInt() && all[name].asInt() > 0 &&
        all[name].asInt() <= 65535)
      gateways_[id] = all[name].asInt();
  }
}

bool IceRendezvous::isSearch(const std::string& subPath) {
  static const std::string kPath = "/kv/ice/search";
  return subPath == kPath || subPath == kPath + "/";
}

Answer IceRendezvous::failed() {
  Json::Value v(Json::objectValue);
  v["status"] = "FAILED";
  return Answer::json(200, v);
}

void IceRendezvous::search(const Incoming& in, Done done) {
  // This frees connections whose callbacks must have returned, so done must not start another
  // search from inside a gateway's reply.
  freeRetired();
  bool found = false;
  std::string session = valueOf(in.cookies, "JSESSIONID", &found);
  // The session is checked before the method, so a POST without a known session gets 401, not 405.
  if (!found || !account_.hasSession(session)) {
    Json::Value v(Json::objectValue);
    v["status"] = "NOTLOGGEDIN";
    done(Answer::json(401, v));
    return;
  }
  if (in.method != "GET") {
    Json::Value v(Json::objectValue);
    v["status"] = "METHODNOTALLOWED";
    done(Answer::json(405, v));
    return;
  }
  uint32_t id = 0;
  bool hasText = false;
  std::string text = percentDecode(valueOf(in.query, "candidates", &hasText));
  // id is looked up only when readId accepted the text; otherwise end() leads to FAILED below.
  auto gateway = Account::readId(Json::Value(valueOf(in.query, "gcId")), &id) ? gateways_.find(id)
                                                                                : gateways_.end();
  if (!hasText || gateway == gateways_.end()) {
    done(failed());
    return;
  }
  auto exchange = std::make_unique<Exchange>();
  exchange->owner = this;
  exchange->done = std::move(done);
  // The address is numeric, so no DNS base is needed.
  exchange->connection = evhttp_connection_base_new(base_, nullptr, "127.0.0.1",
                                                    static_cast<uint16_t>(gateway->second));
  evhttp_request* request = exchange->connection ? evhttp_request_new(&IceRendezvous::onReply, exchange.get())
                                                 : nullptr;
  if (!request) {
    // The exchange is not in the list yet, so finish cannot be used and the connection is freed
    // here.
    if (exchange->connection) evhttp_connection_free(exchange->connection);
    exchange->done(failed());
    return;
  }
  evhttp_connection_set_timeout(exchange->connection, kWaitSeconds);
  // Without retries a silent gateway costs one time-out, not several.
  evhttp_connection_set_retries(exchange->connection, 0);
  evhttp_add_header(evhttp_request_get_output_headers(request), "Host", "127.0.0.1");
  evbuffer_add(evhttp_request_get_output_buffer(request), text.data(), text.size());
  // The list takes over ownership but the object stays where it is, so raw and the callback's
  // argument remain valid. It must be listed before the request starts, because finish removes it
  // from there.
  Exchange* raw = exchange.get();
  exchanges_.push_back(std::move(exchange));
  // On failure the callback may have run already and destroyed the exchange. pending compares
  // addresses without reading through raw, so done is not called twice.
  if (evhttp_make_request(raw->connection, request, EVHTTP_REQ_POST, "/ice/offer") != 0 && pending(raw))
    raw->owner->finish(raw, failed());
}

bool IceRendezvous::pending(const Exchange* exchange) const {
  for (const auto& e : exchanges_)
    if (e.get() == exchange) return true;
  return false;
}

void IceRendezvous::onReply(evhttp_request* request, void* arg) {
  Exchange* exchange = static_cast<Exchange*>(arg);
  Json::Value offer;
  std::string body;
  // libevent passes a null request on some failures, such as a time-out. Body then stays empty and
  // takes the same FAILED path as a status other than 200.
  if (request && evhttp_request_get_response_code(request) == 200) {
    evbuffer* in = evhttp_request_get_input_buffer(request);
    size_t length = evbuffer_get_length(in);
    if (length <= kMaxGatewayAnswer) {
      body.resize(length);
      if (length) evbuffer_copyout(in, &body[0], length);
    }
  }
  if (!parseObject(body, &offer) || !offer["candidates"].isString() || !isInt(offer["portRangeStart"]) ||
      !isInt(offer["portRangeEnd"]) || !offer["deviceType"].isInt()) {
    exchange->owner->finish(exchange, failed());
    return;
  }
  Json::Value v(Json::objectValue);
  v["status"] = "OK";
  v["candidates"] = offer["candidates"];
  v["portRangeStart"] = offer["portRangeStart"];
  v["portRangeEnd"] = offer["portRangeEnd"];
  v["deviceType"] = offer["deviceType"];
  exchange->owner->finish(exchange, Answer::json(200, v));
}

void IceRendezvous::finish(Exchange* exchange, const Answer& answer) {
  // The callback and the connection are taken out first because remove_if destroys the exchange.
  // done runs last, when the lists are already consistent.
  Done done = std::move(exchange->done);
  evhttp_connection* connection = exchange->connection;
  exchanges_.remove_if([exchange](const std::unique_ptr<Exchange>& e) { return e.get() == exchange; });
  retired_.push_back(connection);
  done(answer);
}

}  // namespace service
