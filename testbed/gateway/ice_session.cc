/*
 * Runs one ICE session from the client's offer to its end. start() parses the offer, sets up the
 * agent and the datagram endpoint over it, and begins gathering; gatheringDone() then hands back
 * the local candidate text and gives the agent the remote side. Received bytes go through the link
 * to the endpoint, while state changes and a silence timer decide when the session is over. end()
 * records the reason and notifies the owner but frees nothing, because it can be called from
 * within the agent's or the endpoint's own callbacks.
 */
#include "ice_session.h"

#include <algorithm>
#include <cstring>

#include "tarnwick/candidate_text.h"
#include "tarnwick/socket/socket.h"
#include "source_filter.h"
#include "tarnwick/util/gmem.h"

namespace gateway {

namespace {

const unsigned kPacingMs = 20;
const unsigned kMaxChecks = 200;
// The client gives up a set-up after about this long.
const int kSetUpMs = 60000;

// An absent flag succeeds and leaves *out at its default; only a present value that is not a
// boolean fails.
bool readFlag(const Json::Value& v, const char* name, bool* out) {
  if (v[name].isNull()) return true;
  if (!v[name].isBool()) return false;
  *out = v[name].asBool();
  return true;
}

// This and the next three functions turn the agent's C callbacks into method calls; the last
// argument is the session given at registration. Stream and component numbers are dropped because
// a session has one stream with one component.
void onReceive(TarnAgent*, unsigned, unsigned, unsigned length, char* bytes, void* session) {
  static_cast<IceSession*>(session)->received(bytes, length);
}

void onGatheringDone(TarnAgent*, unsigned, void* session) { static_cast<IceSession*>(session)->gatheringDone(); }

void onStateChanged(TarnAgent*, unsigned, unsigned, unsigned state, void* session) {
  static_cast<IceSession*>(session)->stateChanged(state);
}

void onSelectedPair(TarnAgent*, unsigned, unsigned, const char*, const char*, void* session) {
  static_cast<IceSession*>(session)->selectedPair();
}

std::string addressText(const TarnAddress& address) {
  char text[TARN_ADDRESS_STRING_LEN] = "";
  tarn_address_to_string(&address, text);
  return std::string(text) + ":" + std::to_string(tarn_address_get_port(&address));
}

// Frees both the candidates and the list nodes, as needed for the lists that
// tarn_agent_get_local_candidates returns.
void freeCandidates(GSList* list) {
  for (GSList* i = list; i != nullptr; i = i->next) tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
  g_slist_free(list);
}

}  // namespace

bool IceSettings::read(const Json::Value& v, std::string* error) {
  // Flags are stored while the chain is checked, silenceMs and localAddress only after all of it
  // has passed. After a failure the settings may thus be partly changed and should not be used.
  bool ok = v.isObject() && readFlag(v, "prune", &prune) && readFlag(v, "relayedOnly", &relayedOnly) &&
            (v["silenceMs"].isNull() || (v["silenceMs"].isInt() && v["silenceMs"].asInt() > 0)) &&
            (v["localAddress"].isNull() || v["localAddress"].isString()) && datagram.read(v, error);
  if (!ok) {
    *error = "gateway: bad \"ice\" section";
    return false;
  }
  if (v["silenceMs"].isInt()) silenceMs = v["silenceMs"].asInt();
  if (v["localAddress"].isString()) localAddress = v["localAddress"].asString();
  return true;
}

IceSession::IceSession(event_base* base, GMainContext* context, uint64_t id, const IceSettings& settings,
                       const GatewayConfig& gateway, ForwardServer& server, Ended ended)
    : base_(base),
      context_(context),
      id_(id),
      settings_(settings),
      gateway_(gateway),
      server_(server),
      ended_(std::move(ended)),
      lastHeard_(std::chrono::steady_clock::now()) {}

IceSession::~IceSession() {
  if (silence_) event_free(silence_);
  // The endpoint goes first: nothing sends through the agent after it.
  datagram_.reset();
  // Still set only when gathering never completed; gatheringDone() frees the list and clears the
  // pointer.
  if (remote_) tarn_candidates_list_free(remote_);
  if (agent_) {
    // The handlers and user data point to this object, so they are removed before the agent is
    // freed and no late event can reach a session being destroyed.
    tarn_agent_set_event_handlers(agent_, nullptr);
    tarn_agent_set_user_data(agent_, nullptr);
    tarn_agent_free(agent_);
    g_free(agent_);
  }
}

bool IceSession::start(const std::string& clientText, Answer answer, std::string* error) {
  clientText_ = clientText;
  agent_ = tarn_agent_new(nullptr, TARN_COMPATIBILITY_GOOGLE);
  // The client's "a" item lands in the agent's flag: read it from there.
  tarn_agent_set_prune_on_nomination(agent_, false);
  unsigned char key[TARN_CANDIDATES_KEY_LEN];
  remote_ = tarn_candidates_from_string(clientText.c_str(), key, agent_);
  if (!remote_) {
    unreadable_ = true;
    *error = "unreadable candidate text";
    return false;
  }
  // Read before the next line mixes in the gateway's own setting, so that describe() reports what
  // the client asked for. Pruning is on when either side wants it.
  clientPrune_ = tarn_agent_get_prune_on_nomination(agent_);
  tarn_agent_set_prune_on_nomination(agent_, clientPrune_ || settings_.prune);
  clientKey_ = std::any_of(key, key + sizeof key, [](unsigned char b) { return b != 0; });
  // The client's relayed IPv4 addresses are needed twice: as the sources the relayed-only filter
  // lets in, and in selectedPair() to recognise a relayed peer. The filter's capacity limits how
  // many are kept.
  for (GSList* i = remote_; i != nullptr; i = i->next) {
    const TarnCandidate* c = static_cast<const TarnCandidate*>(i->data);
    if (c->type == TARN_CANDIDATE_TYPE_RELAYED && c->addr.s.addr.sa_family == AF_INET &&
        relayedSources_.size() < kMaxFilterSources)
      relayedSources_.push_back(c->addr.s.ip4);
  }
  tarn_agent_set_full_mode(agent_, true);
  tarn_agent_set_main_context(agent_, context_);
  // The gateway takes the controlled role, which leaves nominating a pair to the client.
  tarn_agent_set_controlling_mode(agent_, false);
  tarn_agent_set_max_connectivity_checks(agent_, kMaxChecks);
  tarn_agent_set_stun_pacing_timer(agent_, kPacingMs);
  if (!tarn_agent_add_local_address(agent_, settings_.localAddress.c_str())) {
    *error = "bad local address " + settings_.localAddress;
    return false;
  }
  stream_ = tarn_agent_add_stream(agent_, 1);
  DatagramConfig config = settings_.datagram;
  config.encryptingVersion = gateway_.atLeast(3, 0);
  // The set is sorted, so its last element is the largest port: 4848 from version 3.5, where the
  // set is {4080, 4848}, and 4080 before it.
  config.verifyPort = *server_.ownPorts().rbegin();
  // The client takes the address of the gateway's first host candidate as
  // its own in its segments.
  config.clientAddress = settings_.localAddress;
  auto link = std::make_unique<IceLink>(agent_, stream_);
  // Ownership of the link moves into the endpoint on the next line, so this raw pointer is good
  // only while datagram_ exists. That is why received() tests datagram_ before using it.
  link_ = link.get();
  datagram_.reset(new DatagramGateway(base_, config, gateway_, server_, std::move(link), [this] { end("closeNotice"); }));
  if (!datagram_->open(error)) {
    datagram_.reset();  // only an open endpoint is ever used
    return false;
  }
  // An all-zero secret agrees nothing: the tunnel then stays plain.
  if (config.encryptingVersion && config.keyPresent && clientKey_)
    datagram_->endpoint().agreeClientKey(std::string(reinterpret_cast<char*>(key), sizeof key));
  // Handlers are registered only once the endpoint is open, because they lead to methods that use
  // it.
  tarn_agent_set_user_data(agent_, this);
  const TarnAgentEventHandlers handlers{onGatheringDone, nullptr, nullptr, nullptr, onStateChanged, onSelectedPair, this};
  tarn_agent_set_event_handlers(agent_, &handlers);
  silence_ = event_new(base_, -1, EV_PERSIST, &IceSession::onSilenceTick, this);
  // The timer ticks at a quarter of the silence limit, but not faster than every 10 ms. A limit of
  // 10000 gives 2500 ms, split into 2 s and 500000 microseconds; a limit of 20 would give 5 and is
  // raised to 10.
  int tickMs = std::max(10, settings_.silenceMs / 4);
  timeval tick{tickMs / 1000, (tickMs % 1000) * 1000};
  if (!silence_ || event_add(silence_, &tick) != 0 ||
      !tarn_agent_attach_recv(agent_, stream_, 1, context_, onReceive, this)) {
    *error = "cannot watch the session";
    return false;
  }
  // Stored just before gathering so that gatheringDone() finds it. Earlier failures leave it unset
  // and a failed gathering clears it, so after any false result the caller alone must answer the
  // offer.
  answer_ = std::move(answer);
  if (!tarn_agent_gather_candidates(agent_, stream_)) {
    answer_ = nullptr;
    *error = "cannot gather candidates";
    return false;
  }
  return true;
}

std::string IceSession::localText() const {
  GSList* candidates = tarn_agent_get_local_candidates(agent_, stream_, 1);
  // The key is written only when the version is at least 3.0 and the settings hold one, the same
  // two conditions start() puts on encryption from this side.
  const bool withKey = gateway_.atLeast(3, 0) && settings_.datagram.keyPresent;
  const std::string& key = datagram_->endpoint().publicKey();
  char* written = tarn_candidates_to_string(
      candidates, withKey ? reinterpret_cast<const unsigned char*>(key.data()) : nullptr, settings_.prune ? 1 : 0);
  // A null result becomes an empty text, which gatheringDone() reports as a failed answer. The
  // text is copied before g_free releases the agent library's string.
  std::string text = written ? written : "";
  g_free(written);
  freeCandidates(candidates);
  return text;
}

void IceSession::gatheringDone() {
  // The pending answer also marks that gathering is awaited: a repeated event, or one after the
  // end, finds it gone and must not touch remote_, which is null by then.
  if (ended() || !answer_) return;
  // The filter goes on before the agent learns the remote candidates, so it is in place when
  // connectivity checks with them begin.
  if (settings_.relayedOnly) setRelayedOnly(true);
  gatewayText_ = localText();
  tarn_agent_set_remote_candidates(agent_, stream_, 1, remote_);
  const TarnCandidate* first = static_cast<const TarnCandidate*>(remote_->data);
  if (first->username && first->password)
    tarn_agent_set_remote_credentials(agent_, stream_, first->username, first->password);
  tarn_candidates_list_free(remote_);
  remote_ = nullptr;
  Answer answer = std::move(answer_);
  // A moved-from std::function has no specified content, so it is cleared explicitly. Doing this
  // before the call keeps the answer from being given twice, even if the callback leads back into
  // this session.
  answer_ = nullptr;
  answer(!gatewayText_.empty(), gatewayText_);
}

void IceSession::stateChanged(unsigned state) {
  state_ = state;
  if (state == TARN_COMPONENT_STATE_READY && !ready_) {
    ready_ = true;
    // The silence limit shrinks at this moment, so the clock must restart. With silenceMs 10000
    // and readiness after 30 s without a datagram, the next tick would otherwise see 30 s of quiet
    // and end the session at once.
    lastHeard_ = std::chrono::steady_clock::now();
    if (datagram_) datagram_->endpoint().peerReached();
  }
  if (state == TARN_COMPONENT_STATE_FAILED) end("failed");
}

void IceSession::selectedPair() {
  TarnSelectedPair selected;
  if (tarn_agent_get_selected_pair(agent_, stream_, 1, &selected)) {
    const TarnAddress& remote = selected.remote;
    selectedLocal_ = addressText(selected.local);
    selectedRemote_ = addressText(remote);
    relayed_ = selected.remote_type == TARN_CANDIDATE_TYPE_RELAYED;
    // The remote type alone is not enough, as a relayed peer can show up under another candidate
    // type. A match of both address and port with a relayed candidate from the offer therefore
    // counts too.
    for (const sockaddr_in& s : relayedSources_)
      if (remote.s.addr.sa_family == AF_INET && s.sin_addr.s_addr == remote.s.ip4.sin_addr.s_addr &&
          s.sin_port == remote.s.ip4.sin_port)
        relayed_ = true;
  }
}

void IceSession::received(const char* bytes, size_t length) {
  if (ended() || !datagram_) return;
  lastHeard_ = std::chrono::steady_clock::now();
  link_->deliver(bytes, length);
}

// Measures the time since the last datagram, or since creation or readiness if none came later.
// With silenceMs 10000, a session that is not ready ends after 60 s and a ready one after 10 s,
// each up to one 2.5 s tick late.
void IceSession::onSilenceTick(evutil_socket_t, short, void* arg) {
  IceSession* self = static_cast<IceSession*>(arg);
  // Checks on a loaded machine may take longer than a short silence: until
  // ready, the client's own set-up bound applies too.
  int limit = self->ready_ ? self->settings_.silenceMs : std::max(self->settings_.silenceMs, kSetUpMs);
  auto quiet = std::chrono::steady_clock::now() - self->lastHeard_;
  if (quiet >= std::chrono::milliseconds(limit)) self->end("silence");
}

void IceSession::end(const std::string& reason) {
  // The first reason wins: later calls, such as "stopped" after "silence", change nothing and do
  // not notify the owner again.
  if (ended()) return;
  endReason_ = reason;
  if (silence_) event_del(silence_);
  // An offer still waiting for candidates is told of the failure here, or its HTTP request would
  // stay open without a reply.
  if (answer_) {
    Answer answer = std::move(answer_);
    answer_ = nullptr;
    answer(false, "");
  }
  ended_();
}

// Lists the descriptors of the host candidates that have an open socket. They are borrowed from
// the agent: callers read counters or set filters on them and must not close them.
std::vector<int> IceSession::hostSockets() const {
  std::vector<int> fds;
  GSList* candidates = tarn_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* i = candidates; i != nullptr; i = i->next) {
    const TarnCandidate* c = static_cast<const TarnCandidate*>(i->data);
    if (c->type == TARN_CANDIDATE_TYPE_HOST && c->sockptr && c->sockptr->fileno >= 0)
      fds.push_back(c->sockptr->fileno);
  }
  freeCandidates(candidates);
  return fds;
}

bool IceSession::setRelayedOnly(bool on) {
  bool ok = true;
  uint64_t drops = 0;
  for (int fd : hostSockets()) {
    drops += socketDrops(fd);
    // The filter call stands left of "&& ok" so that it runs for each socket even after one has
    // failed.
    ok = (on ? attachSourceFilter(fd, relayedSources_) : detachSourceFilter(fd)) && ok;
  }
  // The baseline is taken only on the change from off to on, so repeating the knob does not reset
  // the count. With 7 drops at that moment and 12 later, describe() reports 5.
  if (on && !relayedOnly_) dropsBefore_ = drops;
  relayedOnly_ = on;
  return ok;
}

bool IceSession::applyKnobs(const Json::Value& knobs, std::string* error) {
  if (knobs.isMember("relayedOnly")) {
    if (!knobs["relayedOnly"].isBool()) {
      *error = "relayedOnly must be true or false";
      return false;
    }
    settings_.relayedOnly = knobs["relayedOnly"].asBool();
    // Before gathering is done there is no socket yet: it follows then.
    if (!answer_ && agent_ && !setRelayedOnly(settings_.relayedOnly)) {
      *error = "the kernel refused the socket filter";
      return false;
    }
  }
  return !datagram_ || datagram_->applyKnobs(knobs, error);
}

void IceSession::resetCounters() {
  if (datagram_) datagram_->resetStats();
}

Json::Value IceSession::describe() const {
  Json::Value v;
  v["id"] = Json::UInt64(id_);
  v["open"] = !ended();
  v["endReason"] = endReason_;
  v["clientText"] = clientText_;
  v["gatewayText"] = gatewayText_;
  v["clientKey"] = clientKey_;
  v["clientPrune"] = clientPrune_;
  v["keyAgreed"] = datagram_ && datagram_->endpoint().keyed();
  v["state"] = tarn_component_state_to_string(state_);
  v["selectedLocal"] = selectedLocal_;
  v["selectedRemote"] = selectedRemote_;
  v["relayed"] = relayed_;
  uint64_t drops = 0;
  if (agent_ && relayedOnly_)
    for (int fd : hostSockets()) drops += socketDrops(fd);
  // The sockets in the list can change, so the sum may fall below the baseline; the comparison
  // keeps the unsigned subtraction from wrapping to a huge number. With the filter off the sum
  // stays 0 and so does the result.
  v["checksDropped"] = Json::UInt64(drops > dropsBefore_ ? drops - dropsBefore_ : 0);
  if (datagram_) {
    Json::Value stats = datagram_->stats();
    v["counters"] = stats["counters"];
    v["netns"] = stats["endpoint"]["netns"];
  }
  return v;
}

}  // namespace gateway
