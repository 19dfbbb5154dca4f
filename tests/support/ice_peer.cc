/*
 * Runs ICE agents for tests on a loop thread and records what they report. LoopThread owns the
 * event loop, and IcePeer wraps one agent with one stream of one component, touching the agent
 * only in tasks passed to LoopThread::run(), which blocks until the task is done. Agent events and
 * received datagrams go through record(), which updates the peer's lists under its mutex and wakes
 * wait_until(). A peer is constructed, gathers, exchanges candidate text or credentials with the
 * other side, and then sends. Its LoopThread must outlive it, because release() also runs there.
 */
#include "support/ice_peer.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "tarnwick/util/gmem.h"

namespace testsupport {

namespace {

// Guards the map below, which peers on different loop threads share.
std::mutex g_peers_mutex;
std::map<TarnAgent*, IcePeer*> g_peers;

// The pointer is used after the lock is gone. That holds because release() erases and frees on the
// peer's own loop thread, the one its receive handler runs on.
IcePeer* peer_of(TarnAgent* agent) {
  std::lock_guard<std::mutex> guard(g_peers_mutex);
  auto it = g_peers.find(agent);
  return it == g_peers.end() ? nullptr : it->second;
}

// Lives on the stack of LoopThread::run(), which waits on done before returning.
struct Task {
  std::function<void()> fn;
  std::promise<void> done;
};

bool run_task(void* data) {
  Task* task = static_cast<Task*>(data);
  task->fn();
  // Must be the last use of task: it lets run() return, and the Task goes with it.
  task->done.set_value();
  // False removes the source, so the task runs once.
  return false;
}

void on_receive(TarnAgent* agent, unsigned int, unsigned int, unsigned int len, char* buf,
                void*);

}  // namespace

// An IcePeer's handlers of its agent's events; data is the peer, alive
// while its agent is.
struct IcePeerDispatch {
  static void gathering_done(TarnAgent*, unsigned int, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    p->record([p] { p->gathering_done = true; }, "gathering-done");
  }
  static void initial_binding(TarnAgent*, unsigned int, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    p->record([p] { p->initial_binding_request = true; }, "initial-binding-request");
  }
  static void new_candidate(TarnAgent*, unsigned int, unsigned int, const char* f, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    std::string foundation = f;
    p->record([p, foundation] { p->new_candidates.push_back(foundation); }, "new-candidate");
  }
  static void new_remote_candidate(TarnAgent*, unsigned int, unsigned int, const char* f, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    std::string foundation = f;
    p->record([p, foundation] { p->new_remote_candidates.push_back(foundation); }, "new-remote-candidate");
  }
  static void state_changed(TarnAgent*, unsigned int, unsigned int, unsigned int state, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    // Every change is kept in order, so a test can check the path taken as well as the latest
    // state.
    p->record([p, state] { p->states.push_back(state); }, "state");
  }
  static void selected_pair(TarnAgent*, unsigned int, unsigned int, const char* l, const char* r, void* data) {
    IcePeer* p = static_cast<IcePeer*>(data);
    std::string local = l, remote = r;
    p->record([p, local, remote] { p->selected_pairs.emplace_back(local, remote); }, "selected-pair");
  }
  // Needs peer->agent() to be set already. The peer is passed as the last field and comes back to
  // each handler as data.
  static void install(IcePeer* peer) {
    TarnAgentEventHandlers handlers{gathering_done, initial_binding, new_candidate,
                                    new_remote_candidate, state_changed, selected_pair, peer};
    tarn_agent_set_event_handlers(peer->agent(), &handlers);
  }
};

namespace {

void on_receive(TarnAgent* agent, unsigned int, unsigned int, unsigned int len, char* buf,
                void*) {
  // Built with the length, since a datagram may contain zero bytes.
  std::string data(buf, len);
  // gather() attaches this handler with null user data, so the peer is found by its agent; data
  // for an agent no longer in the map is dropped.
  if (IcePeer* p = peer_of(agent)) p->record([p, data] { p->received.push_back(data); }, "data");
}

}  // namespace

LoopThread::LoopThread() {
  loop_ = g_main_loop_new(nullptr);
  context_ = g_main_loop_get_context(loop_);
  g_main_loop_get_event_base(loop_);
  // Started last, because the thread uses loop_ at once.
  thread_ = std::thread([this] { g_main_loop_run(loop_); });
}

// Joining before the references are dropped ensures the thread is no longer using the loop. Peers
// on this loop must be released earlier, as their release() would wait for a task nobody runs.
LoopThread::~LoopThread() {
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  // g_main_loop_new made the context for us: its first reference is ours.
  g_main_context_unref(context_);
}

// Hands fn to the loop thread as a zero-delay timeout and blocks until it has run. Callers may
// therefore capture locals by reference and read results as soon as this returns.
void LoopThread::run(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    fn();  // a handler on the loop thread cannot wait for that thread
    return;
  }
  Task task{fn, {}};
  std::future<void> done = task.done.get_future();
  GSource* source = g_timeout_source_new(0);
  g_source_set_callback(source, run_task, &task, nullptr);
  g_source_attach(source, context_);
  done.wait();
  // Drops the reference from creating the source, which is ours apart from the one the context
  // holds while it is attached.
  g_source_unref(source);
}

// The whole setup is a single loop task, so no event of this loop is handled while the agent is
// half configured.
IcePeer::IcePeer(LoopThread* loop, const IcePeerConfig& config) : loop_(loop) {
  loop_->run([&] {
    agent_ = tarn_agent_new(nullptr, config.compatibility);
    IcePeerDispatch::install(this);
    {
      std::lock_guard<std::mutex> guard(g_peers_mutex);
      // Entered before gather() can attach on_receive, so the first datagram already finds its
      // peer.
      g_peers[agent_] = this;
    }
    tarn_agent_set_user_data(agent_, this);
    tarn_agent_set_prune_on_nomination(agent_, config.prune_on_nomination);
    // Without a server name the port is not set either.
    if (!config.stun_server.empty()) {
      tarn_agent_set_stun_server(agent_, config.stun_server.c_str());
      tarn_agent_set_stun_server_port(agent_, config.stun_port);
    }
    tarn_agent_set_full_mode(agent_, config.full_mode);
    tarn_agent_set_main_context(agent_, loop_->context());
    tarn_agent_set_controlling_mode(agent_, config.controlling);
    tarn_agent_set_max_connectivity_checks(agent_, config.max_checks);
    tarn_agent_set_stun_pacing_timer(agent_, config.pacing_ms);
    for (const std::string& address : config.local_addresses)
      tarn_agent_add_local_address(agent_, address.c_str());
    // One component, which is why the calls below pass component 1.
    stream_ = tarn_agent_add_stream(agent_, 1);
  });
}

IcePeer::~IcePeer() { release(); }

// Safe to repeat: the null check makes the destructor's call do nothing after an explicit release.
// The map entry goes before the agent is freed, so no lookup can return a peer for a freed agent.
void IcePeer::release() {
  loop_->run([this] {
    if (agent_ == nullptr) return;
    {
      std::lock_guard<std::mutex> guard(g_peers_mutex);
      g_peers.erase(agent_);
    }
    tarn_agent_free(agent_);
    g_free(agent_);
    agent_ = nullptr;
  });
}

// Attaches the receiver only if gathering could be started. True does not mean that candidates are
// complete; that arrives later as the "gathering-done" event.
bool IcePeer::gather() {
  bool ok = false;
  loop_->run([&] {
    ok = tarn_agent_gather_candidates(agent_, stream_) &&
         tarn_agent_attach_recv(agent_, stream_, 1, loop_->context(), on_receive, nullptr);
  });
  return ok;
}

// Returns "" when no text could be written. The text is copied out before its buffer is freed, and
// the candidates are freed one by one before the list that holds them.
std::string IcePeer::local_text(const unsigned char* key, int prune) {
  std::string text;
  loop_->run([&] {
    GSList* candidates = tarn_agent_get_local_candidates(agent_, stream_, 1);
    char* written = tarn_candidates_to_string(candidates, key, prune);
    if (written != nullptr) text = written;
    g_free(written);
    for (GSList* i = candidates; i != nullptr; i = i->next)
      tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
    g_slist_free(candidates);
  });
  return text;
}

// Returns how many candidates the text held, or -1 when it gave none, in which case the agent is
// left alone. The count is of parsed entries, whatever the agent makes of them.
int IcePeer::apply_remote_text(const std::string& text, unsigned char* key_out) {
  int count = -1;
  loop_->run([&] {
    GSList* list = tarn_candidates_from_string(text.c_str(), key_out, nullptr);
    if (list == nullptr) return;
    count = static_cast<int>(g_slist_length(list));
    tarn_agent_set_remote_candidates(agent_, stream_, 1, list);
    // The credentials are taken from the first candidate only, and set only when it has both
    // parts.
    TarnCandidate* first = static_cast<TarnCandidate*>(list->data);
    if (first->username != nullptr && first->password != nullptr)
      tarn_agent_set_remote_credentials(agent_, stream_, first->username, first->password);
    tarn_candidates_list_free(list);
  });
  return count;
}

// Uses two separate tasks because the peers may live on different loops, and each agent is touched
// only on its own. The strings are ours to free once the second task is done.
void IcePeer::take_credentials_of(IcePeer* other) {
  char* ufrag = nullptr;
  char* pwd = nullptr;
  other->loop_->run([&] { tarn_agent_get_local_credentials(other->agent_, other->stream_, &ufrag, &pwd); });
  loop_->run([&] { tarn_agent_set_remote_credentials(agent_, stream_, ufrag, pwd); });
  g_free(ufrag);
  g_free(pwd);
}

int IcePeer::send(const std::string& data) {
  int result = -1;
  loop_->run([&] { result = tarn_agent_send(agent_, stream_, 1, data.size(), data.data()); });
  return result;
}

// The condition is evaluated with mutex_ held, so it may read the recorded lists directly but must
// not call last_state(), which would lock the same mutex again. On timeout the result is the
// condition's final value.
bool IcePeer::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  return changed_.wait_for(guard, timeout, done);
}

// Before the first recorded change the component counts as disconnected.
unsigned IcePeer::last_state() {
  std::lock_guard<std::mutex> guard(mutex_);
  return states.empty() ? static_cast<unsigned>(TARN_COMPONENT_STATE_DISCONNECTED) : states.back();
}

// The lock is released before waking waiters and calling on_event, so that callback may itself
// call last_state(). It runs after the update, on the thread that delivered the event.
void IcePeer::record(const std::function<void()>& update, const char* event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    update();
  }
  changed_.notify_all();
  if (on_event) on_event(event);
}

// The filtered list shares its candidates with the full one, so only its nodes are freed; each
// candidate is freed once, through the full list. The text carries no key and no prune mark.
std::string relayed_candidates_text(IcePeer* peer, std::vector<TarnCandidate>* relayed) {
  std::string text;
  peer->loop()->run([&] {
    GSList* all = tarn_agent_get_local_candidates(peer->agent(), peer->stream(), 1);
    GSList* only = nullptr;
    for (GSList* i = all; i != nullptr; i = i->next) {
      TarnCandidate* c = static_cast<TarnCandidate*>(i->data);
      if (c->type != TARN_CANDIDATE_TYPE_RELAYED) continue;
      only = g_slist_append(only, c);
      if (relayed != nullptr) relayed->push_back(*c);
    }
    char* written = tarn_candidates_to_string(only, nullptr, 0);
    if (written != nullptr) text = written;
    g_free(written);
    g_slist_free(only);
    for (GSList* i = all; i != nullptr; i = i->next)
      tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
    g_slist_free(all);
  });
  return text;
}

// Makes bytes that depend on position, seed and length, so a shifted, stale or truncated datagram
// shows up in a comparison. Length 3 with seed 1 gives 20, 151 and 26, the last being 282 cut to 8
// bits.
std::string datagram_payload(size_t len, unsigned seed) {
  std::string data(len, '\0');
  for (size_t i = 0; i < len; i++) data[i] = static_cast<char>((i * 131 + seed * 17 + len) & 0xFF);
  return data;
}

// Sends one datagram at a time, each size first from a to b and then back, and stops at the first
// failed check. The seed is raised before every datagram: two sizes starting from 0 use seeds 1 to
// 4 and leave 4 for the next call.
void exchange_datagrams(IcePeer* a, IcePeer* b, const std::vector<size_t>& sizes, unsigned* seed) {
  for (size_t len : sizes) {
    for (auto direction : {std::make_pair(a, b), std::make_pair(b, a)}) {
      IcePeer* from = direction.first;
      IcePeer* to = direction.second;
      std::string data = datagram_payload(len, ++*seed);
      // The count is taken before sending, so an arrival is noticed even if it beats the wait. The
      // guard ends with its block, before wait_until() takes the receiver's mutex.
      size_t before;
      {
        auto guard = to->lock();
        before = to->received.size();
      }
      ASSERT_EQ(from->send(data), static_cast<int>(len));
      ASSERT_TRUE(to->wait_until([&] { return to->received.size() > before; },
                                 std::chrono::seconds(10)))
          << "datagram of " << len << " bytes lost";
      auto guard = to->lock();
      ASSERT_EQ(to->received.back(), data) << len << " bytes";
    }
  }
}

}  // namespace testsupport
