/*
 * Takes ICE offers over a local HTTP listener and runs one IceSession for each. offer() starts a
 * session and leaves the request open until the session reports its candidate text or ends. An
 * ending session only activates the reap event; reap() later stores its description in ended_ and
 * frees it, so a session is not destroyed beneath its own callbacks. Knobs go to the open
 * sessions, and the lasting ones are also kept for sessions to come.
 */
#include "ice_gateway.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control_server.h"
#include "impairment.h"

namespace gateway {

namespace {

const size_t kMaxOffer = 64 * 1024;

void reply(evhttp_request* request, int status, const std::string& body) {
  evbuffer* out = evbuffer_new();
  evbuffer_add(out, body.data(), body.size());
  evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "application/json");
  // One offer per connection: nothing of the exchange stays open.
  evhttp_add_header(evhttp_request_get_output_headers(request), "Connection", "close");
  // Sending moves the contents out of the buffer but not its ownership, so it still has to be
  // freed here.
  evhttp_send_reply(request, status, nullptr, out);
  evbuffer_free(out);
}

}  // namespace

IceGateway::IceGateway(event_base* base, GMainContext* context, const IceSettings& settings,
                       const GatewayConfig& gateway, ForwardServer& server)
    : base_(base), context_(context), settings_(settings), gateway_(gateway), server_(server) {}

IceGateway::~IceGateway() {
  // Ending the sessions activates reap_ and may answer requests still waiting, so both the event
  // and the HTTP server must outlive this loop and the clearing of the list.
  for (auto& s : sessions_) s->end("stopped");
  sessions_.clear();
  if (reap_) event_free(reap_);
  if (http_) evhttp_free(http_);
}

bool IceGateway::open(std::string* error) {
  http_ = evhttp_new(base_);
  // With no descriptor and no timeout this event never fires by itself; it runs only when a
  // session's end activates it.
  reap_ = event_new(base_, -1, 0, &IceGateway::onReap, this);
  evhttp_bound_socket* handle = http_ ? evhttp_bind_socket_with_handle(http_, "127.0.0.1", 0) : nullptr;
  sockaddr_in address{};
  // The listener binds to port 0, so the number the system picked has to be asked for with
  // getsockname before port() can report it.
  socklen_t length = sizeof address;
  if (!reap_ || !handle ||
      getsockname(evhttp_bound_socket_get_fd(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot open the ICE offer listener";
    return false;
  }
  evhttp_set_max_body_size(http_, kMaxOffer);
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_POST);
  evhttp_set_gencb(http_, &IceGateway::onOffer, this);
  port_ = ntohs(address.sin_port);
  return true;
}

void IceGateway::onOffer(evhttp_request* request, void* self) { static_cast<IceGateway*>(self)->offer(request); }

void IceGateway::offer(evhttp_request* request) {
  const char* uri = evhttp_request_get_uri(request);
  if (!uri || std::string(uri) != "/ice/offer") {
    reply(request, 404, "{\"error\":\"unknown path\"}");
    return;
  }
  evbuffer* in = evhttp_request_get_input_buffer(request);
  std::string text(evbuffer_get_length(in), '\0');
  if (!text.empty()) evbuffer_copyout(in, &text[0], text.size());
  size_t open = 0;
  // Ended sessions stay in the list until reap() runs, so the list's size would overstate how many
  // are open.
  for (auto& s : sessions_) open += s->ended() ? 0 : 1;
  // New sessions are appended, so the front is the oldest. With 16 open, one is ended and the new
  // session becomes the sixteenth. end() only schedules the reaping, so the iterator stays valid.
  for (auto it = sessions_.begin(); open >= kMaxSessions && it != sessions_.end(); ++it)
    if (!(*it)->ended()) {
      (*it)->end("limit");
      open--;
    }
  auto session = std::make_unique<IceSession>(base_, context_, ++nextId_, settings_, gateway_, server_,
                                              [this] { event_active(reap_, EV_TIMEOUT, 0); });
  const DatagramConfig& d = settings_.datagram;
  // The settings are captured by copy because the answer usually comes after offer() has returned
  // and its local reference is gone.
  auto answer = [request, d](bool ok, const std::string& candidates) {
    if (!ok) {
      reply(request, 503, "{\"error\":\"the session ended\"}");
      return;
    }
    Json::Value v;
    v["candidates"] = candidates;
    v["portRangeStart"] = d.portRangeStart;
    v["portRangeEnd"] = d.portRangeEnd;
    v["deviceType"] = d.deviceType;
    reply(request, 200, testbed::jsonText(v));
  };
  IceSession* raw = session.get();
  sessions_.push_back(std::move(session));
  std::string error;
  // When start() fails it holds no answer callback any more, so this reply is the only one and
  // end("failed") below does not send a second.
  if (!raw->start(text, answer, &error)) {
    Json::Value why;
    why["error"] = error;
    reply(request, raw->unreadable() ? 400 : 503, testbed::jsonText(why));
    raw->end("failed");
    return;
  }
  std::string ignored;
  if (!lasting_.empty()) raw->applyKnobs(lasting_, &ignored);
}

void IceGateway::onReap(evutil_socket_t, short, void* self) { static_cast<IceGateway*>(self)->reap(); }

void IceGateway::reap() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!(*it)->ended()) {
      ++it;
      continue;
    }
    ended_.push_back((*it)->describe());
    // The description is taken before the session is freed. Only the 64 latest are kept; the 65th
    // pushes out the oldest.
    if (ended_.size() > kEndedKept) ended_.pop_front();
    it = sessions_.erase(it);
  }
}

Json::Value IceGateway::stats() const {
  Json::Value v;
  v["sessions"] = Json::Value(Json::arrayValue);
  for (const Json::Value& e : ended_) v["sessions"].append(e);
  size_t open = 0;
  for (const auto& s : sessions_) {
    v["sessions"].append(s->describe());
    open += s->ended() ? 0 : 1;
  }
  v["open"] = Json::UInt64(open);
  v["pid"] = static_cast<int>(getpid());
  return v;
}

Json::Value IceGateway::latestCounters() const {
  // The newest entry may have ended but not been reaped yet; its counters still count as the
  // latest.
  if (!sessions_.empty()) return sessions_.back()->describe()["counters"];
  return ended_.empty() ? Json::Value(Json::objectValue) : ended_.back()["counters"];
}

void IceGateway::resetStats() {
  ended_.clear();
  for (auto& s : sessions_) s->resetCounters();
}

bool IceGateway::checkKnobs(const Json::Value& k, std::string* error) {
  for (const char* flag : {"relayedOnly", "silent"})
    if (k.isMember(flag) && !k[flag].isBool()) {
      *error = std::string(flag) + " must be true or false";
      return false;
    }
  if (k.isMember("keepAliveMs") && (!k["keepAliveMs"].isInt() || k["keepAliveMs"].asInt() < 0)) {
    *error = "keepAliveMs must be 0..3600000";
    return false;
  }
  // The impairment is tried on a throwaway object, so a bad value is refused before it reaches an
  // open session or lasting_.
  Impairment probe(base_);
  return !k.isMember("impairment") || probe.set(k["impairment"], error);
}

bool IceGateway::applyKnobs(const Json::Value& knobs, std::string* error) {
  if (!checkKnobs(knobs, error)) return false;
  Json::Value k = knobs;
  // The sessions know this knob as "mute", so the public name is translated once here, and
  // lasting_ stores only the translated one.
  if (k.isMember("silent")) k["mute"] = k["silent"];
  for (const char* name : {"impairment", "keepAliveMs", "relayedOnly", "mute"})
    if (k.isMember(name)) lasting_[name] = k[name];
  // Also written to the settings, so a session created later starts with it and installs its
  // filter as soon as gathering is done.
  if (k.isMember("relayedOnly")) settings_.relayedOnly = k["relayedOnly"].asBool();
  bool any = false;
  std::string firstError;
  for (auto& s : sessions_) {
    std::string e;
    if (s->ended()) continue;
    if (s->applyKnobs(k, &e))
      any = true;
    else if (firstError.empty())
      firstError = e;
  }
  const bool sends = k.isMember("sendDatagram") || k.isMember("sendMalformed") || k.isMember("sendCloseNotice");
  // One-off sends need at least one session that took them, otherwise the call fails with the
  // first session's error. Lasting knobs succeed even with no session open, since they are kept
  // for the next one.
  if (sends && !any) {
    *error = firstError.empty() ? "no ICE session is open" : firstError;
    return false;
  }
  return true;
}

}  // namespace gateway
