/*
 * Sets up a datagram path to the gateway with an ICE agent, direct or through a relay, and runs
 * requests over it. connect starts gathering, onGatheringDone sends the local candidates to the
 * search, the reply brings the port range and the peer's candidates, and onReady installs the path
 * and starts the verification. These steps share agent_ and streamId_ and follow each other as
 * callbacks. fail and close both lead to doClose, which does its work once, ending the connections
 * before it frees the agent.
 */
#include "core/tunnel/TunnelViaICE.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "tarnwick/agent.h"
#include "tarnwick/candidate_text.h"
#include "codec/PercentEncode.h"
#include "core/config/Configuration.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/JsonRead.h"
#include "core/http/HTTPCallback.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"
#include "core/registry/factory.h"
#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/timer/LongIntervals.h"
#include "core/timer/Timer.h"
#include "core/tunnel/TunnelEventHandler.h"
#include "tarnwick/util/gmem.h"

namespace {

// ICE numbers components from 1, and the stream is added with a single one; events of other
// components are ignored.
constexpr unsigned kComponent = 1;
constexpr unsigned kMaxChecks = 200;
constexpr unsigned kPacingMs = 20;

// Gives null instead of the exception once the runtime object is gone, so that close can then tear
// down by itself.
std::shared_ptr<GlobalEnv> runtime() {
  try {
    return GlobalEnv::getInstance();
  } catch (const GlobalEnvNotPresentException&) {
    return nullptr;
  }
}

std::shared_ptr<Timer> makeTimer() { return papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent"); }

// A steady clock, so the distance between two phases is not disturbed by a change of the system
// time; the values mean nothing as dates.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The selected pair's datagrams: the agent's component 1. The tunnel drops
// the path (under its send lock) before it frees the agent.
class AgentPath : public DatagramPath {
 public:
  AgentPath(TarnAgent* agent, unsigned stream) : agent_(agent), stream_(stream) {}
  int send(const std::uint8_t* data, std::size_t length) override {
    return tarn_agent_send(agent_, stream_, kComponent, static_cast<unsigned>(length),
                           reinterpret_cast<const char*>(data));
  }
  std::size_t sendBatch(const OutgoingDatagram* datagrams, std::size_t count) override {
    // The entries only borrow the caller's buffers for this one call; the next batch overwrites
    // them.
    messages_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      messages_[i].buf = reinterpret_cast<const char*>(datagrams[i].data);
      messages_[i].len = static_cast<unsigned>(datagrams[i].length);
    }
    return tarn_agent_send_batch(agent_, stream_, kComponent, messages_.data(), static_cast<unsigned>(count));
  }

 private:
  TarnAgent* const agent_;
  const unsigned stream_;
  std::vector<TarnOutputMessage> messages_;  // kept between batches
};

// The statics below are made once and never destroyed: agent events and
// tunnels may still run on a loop thread while the process exits.
std::mutex& gatherMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<std::string>& gatherAddresses() {
  static auto* addresses = new std::vector<std::string>;
  return *addresses;
}

// A port bound of the search reply: 1..65535, else 0.
std::uint16_t portBound(const Json::Value& root, const char* key) {
  std::uint32_t value = 0;
  if (jsonread::uint32(root, key, &value) != jsonread::Uint::kOk || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// For lists fetched from the agent, which the caller owns: first the candidates, then the list
// nodes. A null list is fine.
void freeCandidates(GSList* candidates) {
  for (GSList* i = candidates; i != nullptr; i = i->next) tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
  g_slist_free(candidates);
}

std::string addressText(const TarnAddress& address) {
  char text[TARN_ADDRESS_STRING_LEN] = {0};
  tarn_address_to_string(&address, text);
  return std::string(text) + ":" + std::to_string(tarn_address_get_port(&address));
}

}  // namespace

// The tunnel's handlers of its agent's events; data is the tunnel, alive
// while its agent is (the agent is freed before the tunnel goes, and events
// of a freed agent reach no handler). A strong reference holds it through
// the call: a handler may end the tunnel.
struct IceAgentDispatch {
  // An event counts only when it comes from the agent the tunnel holds now. startAgent sets agent_
  // before it installs the handlers, so events raised during gathering already pass. Once the
  // tunnel is being destroyed the lock gives null and the event is dropped.
  static std::shared_ptr<TunnelViaICE> tunnelOf(TarnAgent* agent, void* data) {
    auto* raw = static_cast<TunnelViaICE*>(data);
    if (raw == nullptr || raw->agent_ != agent) return nullptr;
    return std::static_pointer_cast<TunnelViaICE>(raw->weak_from_this().lock());
  }
  static void gatheringDone(TarnAgent* agent, unsigned, void* data) {
    if (auto tunnel = tunnelOf(agent, data)) callGuarded([&] { tunnel->onGatheringDone(); }, "ICE gathering done");
  }
  static void stateChanged(TarnAgent* agent, unsigned, unsigned component, unsigned state, void* data) {
    auto tunnel = tunnelOf(agent, data);
    if (tunnel && component == kComponent) {
      callGuarded([&] { tunnel->onComponentState(state); }, "ICE component state");
    }
  }
  static void selectedPair(TarnAgent* agent, unsigned, unsigned component, const char* local, const char*,
                           void* data) {
    auto tunnel = tunnelOf(agent, data);
    if (tunnel && component == kComponent && local != nullptr) {
      callGuarded([&] { tunnel->onSelectedPair(local); }, "ICE selected pair");
    }
  }
  static void install(TarnAgent* agent, TunnelViaICE* tunnel) {
    const TarnAgentEventHandlers handlers{gatheringDone, nullptr, nullptr, nullptr, stateChanged, selectedPair, tunnel};
    tarn_agent_set_event_handlers(agent, &handlers);
  }
  // The receive handler; data is the tunnel, alive while its agent is.
  static void receive(TarnAgent* agent, unsigned, unsigned, unsigned length, char* bytes, void* data) {
    auto* tunnel = static_cast<TunnelViaICE*>(data);
    if (tunnel == nullptr || tunnel->agent_ != agent) return;
    tunnel->onDatagram(reinterpret_cast<const std::uint8_t*>(bytes), length);
  }
};

// The camera profile is read through getConfiguration because the configuration parameter has
// already been moved into the base.
TunnelViaICE::TunnelViaICE(std::shared_ptr<Configuration> configuration, std::shared_ptr<GatewayClient> gatewayClient,
                           std::shared_ptr<TunnelEventHandler> eventHandler)
    : TunnelViaICEDatagrams(std::move(configuration), std::move(gatewayClient), std::move(eventHandler)),
      cameraProfile_(ConfigurationImpl::isCameraProfile(getConfiguration())),
      livenessTimer_(makeTimer()),
      deadlineTimer_(makeTimer()) {}

// freeAgent is called directly, since close needs shared_from_this, which throws once the last
// reference is gone.
TunnelViaICE::~TunnelViaICE() {
  // Only a tunnel whose teardown never ran (its runtime object went first)
  // still has an agent here.
  freeAgent();
}

void TunnelViaICE::setGatherAddressesForTesting(std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> lock(gatherMutex());
  gatherAddresses() = std::move(addresses);
}

// The answer can change while the tunnel lives, as relayed_ is set again with each selected pair.
std::string TunnelViaICE::reportingName() const { return relayed_ ? "TURN" : "P2P"; }

TunnelViaICE::Phases TunnelViaICE::phases() const {
  std::lock_guard<std::mutex> lock(phasesMutex_);
  return phases_;
}

// The member pointer picks the field, so every phase is written under the lock that phases copies
// them with.
void TunnelViaICE::stamp(std::int64_t Phases::*phase) {
  std::lock_guard<std::mutex> lock(phasesMutex_);
  phases_.*phase = nowNs();
}

// Gateway 42 gives "/kv/ice/search/?gcId=42&candidates=" and the encoded text; the encoding keeps
// separators inside the candidates from being read as part of the query.
std::string TunnelViaICE::searchPath(std::uint32_t gatewayClientId, const std::string& candidateText) {
  return "/kv/ice/search/?gcId=" + std::to_string(gatewayClientId) + "&candidates=" + percentEncode(candidateText);
}

std::uint32_t TunnelViaICE::lanAddressOf(const std::string& peerText) {
  std::size_t start = 0;
  bool afterHost = false;
  // Equality is allowed so that the empty piece after a closing separator is still looked at: "h:"
  // ends in a failed conversion and 0. The last piece sets start to size + 1, which ends the loop.
  while (start <= peerText.size()) {
    std::size_t end = peerText.find_first_of(":|", start);
    if (end == std::string::npos) end = peerText.size();
    const std::string piece = peerText.substr(start, end - start);
    if (afterHost) {
      in_addr address{};
      return inet_pton(AF_INET, piece.c_str(), &address) == 1 ? address.s_addr : 0;
    }
    afterHost = piece == "h";
    start = end + 1;
  }
  return 0;
}

// ---- set-up ----

void TunnelViaICE::connect() {
  std::shared_ptr<GlobalEnv> env = runtime();
  if (!env) return;
  if (env->isLoopThread()) {
    connectOnLoop();
    return;
  }
  // The queued call holds the tunnel, so it still exists when the loop gets to it.
  auto self = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  env->execute([self] { self->connectOnLoop(); });
}

void TunnelViaICE::connectOnLoop() {
  auto self = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  // A second connect, or one that the loop reaches after close, changes nothing.
  if (isClosed() || failed_ || agent_ != nullptr || tornDown_) return;
  Tunnel::connect();
  stamp(&Phases::connectNs);
  // The agent has only a raw pointer to the tunnel and the timers a weak one, so this reference
  // keeps it alive until doClose lets go.
  selfReference_ = self;
  // Armed before the agent starts, so that a set-up in which no event ever comes still ends, with
  // kReasonComponent.
  armTimer(deadlineTimer_, LongIntervals::iceSetupSeconds(), &TunnelViaICE::onDeadline);
  if (!startAgent()) fail(kReasonGathering);
}

// Configures the agent completely before gathering starts. A false return may leave agent_ set;
// the fail in connectOnLoop then leads to doClose, which frees it.
bool TunnelViaICE::startAgent() {
  std::shared_ptr<GlobalEnv> env = runtime();
  std::shared_ptr<GatewayClient> gc = getGatewayClient();
  if (!env || !gc) return false;
  GMainContext* context = env->getMainContext();
  agent_ = tarn_agent_new(nullptr, TARN_COMPATIBILITY_GOOGLE);
  if (agent_ == nullptr) return false;
  tarn_agent_set_user_data(agent_, this);
  IceAgentDispatch::install(agent_, this);
  // The choice made here is read back in localCandidateText, which passes it to the gateway along
  // with the public key.
  if (gc->version.atLeast(3, 5) && gc->iceAttemptsLeft >= 1) tarn_agent_set_prune_on_nomination(agent_, true);
  if (!gc->stunAddress.empty() && gc->stunPort > 0) {
    tarn_agent_set_stun_server(agent_, gc->stunAddress.c_str());
    tarn_agent_set_stun_server_port(agent_, static_cast<unsigned>(gc->stunPort));
  }
  tarn_agent_set_full_mode(agent_, true);
  tarn_agent_set_main_context(agent_, context);
  tarn_agent_set_controlling_mode(agent_, true);
  tarn_agent_set_max_connectivity_checks(agent_, kMaxChecks);
  tarn_agent_set_stun_pacing_timer(agent_, kPacingMs);
  {
    std::lock_guard<std::mutex> lock(gatherMutex());
    // The list is empty unless a test filled it through setGatherAddressesForTesting, and then
    // nothing is added.
    for (const std::string& address : gatherAddresses()) tarn_agent_add_local_address(agent_, address.c_str());
  }
  streamId_ = tarn_agent_add_stream(agent_, 1);
  // A relayed candidate is obtained during gathering, so the relay has to be known before that
  // begins. Without a usable address and port the tunnel goes on with no relay.
  if (!gc->turnAddress.empty() && gc->turnPort > 0 && gc->turnPort <= 65535) {
    tarn_agent_set_relay_info(agent_, streamId_, kComponent, gc->turnAddress.c_str(),
                              static_cast<unsigned>(gc->turnPort), gc->turnUsername.c_str(),
                              gc->turnPassword.c_str(), TARN_RELAY_TYPE_TURN_TCP);
  }
  // Gathering may finish (and the search go out) before this returns.
  if (!tarn_agent_gather_candidates(agent_, streamId_)) return false;
  return tarn_agent_attach_recv(agent_, streamId_, kComponent, context, &IceAgentDispatch::receive, this);
}

std::string TunnelViaICE::localCandidateText() {
  if (agent_ == nullptr) return std::string();
  std::shared_ptr<GatewayClient> gc = getGatewayClient();
  GSList* candidates = tarn_agent_get_local_candidates(agent_, streamId_, kComponent);
  char* written = nullptr;
  // A gateway from 3.0 gets the public key and the pruning choice inside the text; without a key,
  // or for an older gateway, both are left at null and 0.
  if (gc && gc->atLeastVersion3 && publicKey() != nullptr) {
    written = tarn_candidates_to_string(candidates, publicKey(), tarn_agent_get_prune_on_nomination(agent_) ? 1 : 0);
  } else {
    written = tarn_candidates_to_string(candidates, nullptr, 0);
  }
  std::string text = written != nullptr ? written : "";
  g_free(written);
  freeCandidates(candidates);
  return text;
}

void TunnelViaICE::onGatheringDone() {
  // The gathering stamp also marks the search as sent, so a repeated event does not send a second
  // one.
  if (failed_ || agent_ == nullptr || phases().gatheredNs != 0) return;
  stamp(&Phases::gatheredNs);
  sendSearch();
}

void TunnelViaICE::sendSearch() {
  std::shared_ptr<Configuration> configuration = getConfiguration();
  std::shared_ptr<GatewayClient> gc = getGatewayClient();
  if (!configuration || !gc) {
    fail(kReasonSearchFailed);
    return;
  }
  // Held weakly, so a search still waiting for its answer does not keep a finished tunnel alive.
  std::weak_ptr<TunnelViaICE> weak = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  configuration->sendRequest(
      searchPath(gc->id, localCandidateText()),
      [weak](std::shared_ptr<HTTPClient> client) {
        if (auto self = weak.lock()) self->onSearchResponse(client);
      },
      LongIntervals::iceSearchSeconds());
}

void TunnelViaICE::onSearchResponse(const std::shared_ptr<HTTPClient>& client) {
  // close sets failed_ as well, so an answer that arrives after either ending is dropped here.
  if (failed_) return;
  if (!client || client->hasError() || !client->isComplete()) {
    fail(kReasonSearchFailed);
    return;
  }
  stamp(&Phases::answeredNs);
  // An empty answer would leave the tunnel waiting for nothing.
  if (client->getBody().empty()) {
    fail(kReasonSearchReply);
    return;
  }
  onSearchReply(client->getBody());
}

void TunnelViaICE::onSearchReply(const std::string& text) {
  Json::Value root;
  if (!jsonread::parse(text, &root)) {
    fail(kReasonSearchReply);
    return;
  }
  if (jsonread::text(root, "status", "OK") != "OK") {
    fail(kReasonSearchStatus);
    return;
  }
  const std::string candidates = jsonread::text(root, "candidates");
  const std::uint16_t start = portBound(root, "portRangeStart");
  const std::uint16_t end = portBound(root, "portRangeEnd");
  // A bound of 0 stands for one that is missing or out of range: a portRangeStart of 70000 becomes
  // 0 and the reply is refused.
  if (candidates.empty() || start == 0 || end == 0) {
    fail(kReasonSearchReply);
    return;
  }
  setPortRange(start, end);
  setDeviceType(jsonread::int32(root, "deviceType", -1));
  // Kept because onReady takes the LAN address from it, and stored before the agent gets the
  // candidates, which is what lets it become ready.
  peerCandidates_ = candidates;
  applyPeerCandidates(candidates);
}

void TunnelViaICE::applyPeerCandidates(const std::string& text) {
  // The agent is gone once doClose has run, and there is nothing left to give the candidates to.
  if (agent_ == nullptr) return;
  std::uint8_t key[TARN_CANDIDATES_KEY_LEN] = {0};
  GSList* list = tarn_candidates_from_string(text.c_str(), key, nullptr);
  if (list == nullptr) {
    fail(kReasonPeerText);
    return;
  }
  tarn_agent_set_remote_candidates(agent_, streamId_, kComponent, list);
  const auto* first = static_cast<const TarnCandidate*>(list->data);
  // The credentials belong to the whole stream, so those of the first candidate are enough. They
  // are read before the list is freed.
  if (first->username != nullptr && first->password != nullptr) {
    tarn_agent_set_remote_credentials(agent_, streamId_, first->username, first->password);
  }
  tarn_candidates_list_free(list);
  // Ignored (plain datagrams) unless the gateway is 3.0 or later and the
  // key is usable.
  setPeerKey(key);
}

// ---- agent events ----

void TunnelViaICE::onComponentState(unsigned state) {
  if (failed_) return;
  // A component that reports ready again does not install the path twice, but a failure ends the
  // tunnel even after it was ready.
  if (state == TARN_COMPONENT_STATE_READY && !ready_) {
    onReady();
  } else if (state == TARN_COMPONENT_STATE_FAILED) {
    fail(kReasonComponent);
  }
}

// The event names the local candidate only by its foundation, so its type is looked up among the
// agent's candidates. In ICE candidates of different types have different foundations, so a match
// with a relayed one is enough.
void TunnelViaICE::onSelectedPair(const char* localFoundation) {
  bool relayed = false;
  GSList* candidates = tarn_agent_get_local_candidates(agent_, streamId_, kComponent);
  for (GSList* i = candidates; i != nullptr; i = i->next) {
    const auto* candidate = static_cast<const TarnCandidate*>(i->data);
    if (candidate->type == TARN_CANDIDATE_TYPE_RELAYED && std::string(candidate->foundation) == localFoundation) {
      relayed = true;
    }
  }
  freeCandidates(candidates);
  relayed_ = relayed;
}

void TunnelViaICE::onReady() {
  std::string pair;
  TarnSelectedPair selected;
  if (tarn_agent_get_selected_pair(agent_, streamId_, kComponent, &selected)) {
    pair = addressText(selected.local) + ":" + addressText(selected.remote);
    relayed_ = selected.local_type == TARN_CANDIDATE_TYPE_RELAYED;
  }
  ready_ = true;
  stamp(&Phases::readyNs);
  deadlineTimer_->stop();
  setSelectedPair(pair);
  setLanAddress(lanAddressOf(peerCandidates_));
  // The pair, the LAN address and the path are in place before the tunnel is marked connected, so
  // whatever acts on that mark finds them set.
  setDatagramPath(std::make_shared<AgentPath>(agent_, streamId_));
  setConnected(true);
  // Clears what the set-up left behind, so the first liveness interval counts only datagrams that
  // arrive within it.
  takeDataSeen();
  armTimer(livenessTimer_, LongIntervals::iceLivenessSeconds(), &TunnelViaICE::onLivenessTick);
  // Comes last because send refuses requests until ready_ is set, and the verification needs the
  // path.
  verify();
}

void TunnelViaICE::onLivenessTick() {
  if (failed_ || !ready_) return;
  // Reading the mark clears it, so each interval needs data of its own. Data just after one tick
  // satisfies the next and the one after that fails, so silence is noticed after between one and
  // two intervals.
  if (takeDataSeen()) {
    armTimer(livenessTimer_, LongIntervals::iceLivenessSeconds(), &TunnelViaICE::onLivenessTick);
    return;
  }
  fail(kReasonSilent);
}

void TunnelViaICE::onDeadline() {
  if (!ready_) fail(kReasonComponent);
}

void TunnelViaICE::armTimer(const std::shared_ptr<Timer>& timer, float seconds, void (TunnelViaICE::*tick)()) {
  if (!timer) return;
  // The tunnel owns its timers, so a strong reference inside the callable would make a cycle. Each
  // start gives one run; onLivenessTick arms its timer again itself.
  std::weak_ptr<TunnelViaICE> weak = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  timer->start(
      [weak, tick] {
        if (auto self = weak.lock()) ((*self).*tick)();
      },
      seconds, false);
}

// With a camera profile the base judges the reply even while datagrams arrive.
void TunnelViaICE::verifyResult(std::shared_ptr<HTTPClient> client) {
  // Datagrams keep arriving: the gateway is there, the answer was late.
  if (dataSeen() && !cameraProfile_) return;
  Tunnel::verifyResult(std::move(client));
}

// ---- requests ----

std::shared_ptr<HTTPSession> TunnelViaICE::send(std::shared_ptr<HTTPRequest> request,
                                                std::shared_ptr<HTTPCallback> callback) {
  if (!request || !ready_ || isClosed()) return nullptr;
  std::shared_ptr<HTTPRequest> copy = request->clone();
  // The scheme is changed on the copy alone; the caller's request goes into the session as it was
  // and still supplies the transport key.
  if (!copy->setScheme("ice")) return nullptr;
  // Started from the action queue also on the loop thread: the caller may
  // hold a timer's lock (the re-verification), and the start takes the
  // stack's, which the stack holds while it calls timers' owners.
  std::shared_ptr<HTTPSession> session =
      sessions_.startSession(std::move(copy), std::move(request), callback, shared_from_this());
  auto self = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  // The session is returned before it has started, so a failed start cannot be thrown to the
  // caller and reaches it through the callback instead.
  postAction([self, session, callback] {
    try {
      session->start();
    } catch (const std::exception& e) {
      // The session is forgotten and its transport aborted first, so the callback finds the
      // bookkeeping already settled.
      self->sessions_.sessionFailed(session);
      if (callback) callGuarded([&] { callback->finished(session, e.what()); }, "ICE session start");
    }
  });
  return session;
}

void TunnelViaICE::sessionFinished(std::shared_ptr<HTTPSession> session) {
  std::shared_ptr<GlobalEnv> env = runtime();
  // On the loop thread, or with no runtime left to queue on, the transport is taken back at once;
  // other threads leave it to the loop.
  if (!env || env->isLoopThread()) {
    sessions_.sessionFinished(session);
    return;
  }
  auto self = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  postAction([self, session] { self->sessions_.sessionFinished(session); });
}

// ---- failure and teardown ----

void TunnelViaICE::fail(int reason) {
  // The exchange lets the first failure win: later ones, and any after close, report nothing.
  if (isClosed() || failed_.exchange(true)) return;
  // Held for the whole call, because close may drop the tunnel's reference to itself before the
  // handler is told.
  std::shared_ptr<Tunnel> self = shared_from_this();
  close();
  std::shared_ptr<TunnelEventHandler> handler = eventHandler();
  if (handler) handler->onTunnelFailed(self, reason);
}

void TunnelViaICE::abortSessions() { sessions_.abortRunning(kSessionsAborted); }

void TunnelViaICE::close() {
  // Set before anything else, so agent events and search answers arriving during the close are
  // already ignored.
  failed_ = true;
  Tunnel::close();
  sessions_.close();
  auto self = std::static_pointer_cast<TunnelViaICE>(shared_from_this());
  if (!runtime()) {
    doClose();  // no loop is left to run it
    return;
  }
  // Queued even on the loop thread, since close may be running inside one of the agent's own
  // events and the agent must not be freed beneath it. The captured reference keeps the tunnel
  // until then.
  postAction([self] { self->doClose(); });
}

void TunnelViaICE::doClose() {
  // Each close queues a call of its own; those after the first find the work done.
  if (tornDown_) return;
  tornDown_ = true;
  ready_ = false;
  if (deadlineTimer_) deadlineTimer_->stop();
  if (livenessTimer_) livenessTimer_->stop();
  // Close notice, connections, ports, and the path before the agent goes.
  teardown();
  freeAgent();
  // Moved into a local so that the tunnel's hold on itself ends when this function returns, after
  // its last use of a member.
  std::shared_ptr<TunnelViaICE> keep = std::move(selfReference_);
}

void TunnelViaICE::freeAgent() {
  if (agent_ == nullptr) return;
  TarnAgent* agent = agent_;
  // Handlers and user data are detached before the free, so an event raised while the agent shuts
  // down does not reach the tunnel.
  tarn_agent_set_event_handlers(agent, nullptr);
  tarn_agent_set_user_data(agent, nullptr);
  tarn_agent_free(agent);
  agent_ = nullptr;
  g_free(agent);
}
