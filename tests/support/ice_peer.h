// Test support for the ICE agent: a main loop on a thread of its own, and
// IcePeer, one agent with one stream of one component driven the way the
// tunnel drives it. Each peer's agent has the peer's own event handlers, so
// several agents work in one process.
#ifndef TESTS_SUPPORT_ICE_PEER_H_
#define TESTS_SUPPORT_ICE_PEER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/agent.h"
#include "tarnwick/candidate_text.h"
#include "tarnwick/mainloop/gmain.h"

namespace testsupport {

// A main loop running on its own thread until destruction.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  GMainContext* context() const { return context_; }
  // Runs fn on the loop thread and waits for it (at once when called there).
  void run(const std::function<void()>& fn);

 private:
  GMainLoop* loop_;
  GMainContext* context_;
  std::thread thread_;
};

struct IcePeerConfig {
  TarnCompatibility compatibility = TARN_COMPATIBILITY_GOOGLE;
  bool controlling = true;
  bool full_mode = true;
  unsigned pacing_ms = 20;
  unsigned max_checks = 200;
  bool prune_on_nomination = false;
  // Empty: no STUN server.
  std::string stun_server;
  unsigned stun_port = 3478;
  std::vector<std::string> local_addresses = {"127.0.0.1"};
};

// One agent on the loop thread, with what its events reported.
class IcePeer {
 public:
  IcePeer(LoopThread* loop, const IcePeerConfig& config);
  ~IcePeer();
  IcePeer(const IcePeer&) = delete;
  IcePeer& operator=(const IcePeer&) = delete;

  TarnAgent* agent() const { return agent_; }
  unsigned stream() const { return stream_; }
  LoopThread* loop() const { return loop_; }

  bool gather();
  // The local candidates as text, with the key and prune flag when given.
  std::string local_text(const unsigned char* key, int prune);
  // Reads the peer's text and hands its candidates (and, where the text
  // carries them, the first candidate's credentials) to the agent. Returns
  // the number of candidates read, -1 when the text was refused.
  int apply_remote_text(const std::string& text, unsigned char* key_out);
  // Exchanges stream credentials (modes whose text carries none).
  void take_credentials_of(IcePeer* other);
  int send(const std::string& data);
  // Frees the agent now (the peer then ignores everything); allowed in a
  // handler.
  void release();

  // Waits for the predicate over the recorded events; false on timeout.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Recorded events (read under lock(), or from wait_until's predicate).
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  bool gathering_done = false;
  bool initial_binding_request = false;
  std::vector<unsigned> states;
  std::vector<std::string> new_candidates;
  std::vector<std::string> new_remote_candidates;
  std::vector<std::pair<std::string, std::string>> selected_pairs;
  std::vector<std::string> received;
  // Called on the loop thread after an event was recorded (without lock).
  std::function<void(const char* event)> on_event;

  unsigned last_state();

  // Applies an event's update under the lock and wakes the waiters.
  void record(const std::function<void()>& update, const char* event);

 private:

  LoopThread* loop_;
  TarnAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The peer's relayed candidates as candidate-list text; copies of them go
// to *relayed when given (their texts and pointers are not to be used).
std::string relayed_candidates_text(IcePeer* peer, std::vector<TarnCandidate>* relayed);

// Bytes of a test datagram: a pattern that differs by length and seed.
std::string datagram_payload(size_t len, unsigned seed);

// Sends a datagram of each size from a to b, then from b to a, and checks
// (with test assertions) that each arrives once and byte-exact. *seed
// advances with every datagram.
void exchange_datagrams(IcePeer* a, IcePeer* b, const std::vector<size_t>& sizes, unsigned* seed);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_ICE_PEER_H_
