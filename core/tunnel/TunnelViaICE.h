// TunnelViaICE: reaches a gateway peer to peer. It runs one ICE agent
// (controlling, full mode, Google compatibility, one stream of one
// component), trades candidate-list texts with the gateway through the
// service's "/kv/ice/search/" and, once the agent has selected a pair, hands
// that pair to the datagram layer (TunnelViaICEDatagrams) as its path: TCP
// streams of the embedded stack, keep-alives, close notices and channels
// then travel as datagrams, sealed for gateways of 3.0 and later that gave
// a key.
//
// States: created -> gathering -> searching -> checking -> verifying ->
// established; every failure is fail(reason): the teardown is posted, then
// onTunnelFailed. Reasons: 1 silent for a liveness window once ready,
// 2 search failed at the HTTP level, 3 search reply unusable (not JSON,
// empty, no candidates, a port bound 0 or out of range), 4 peer text
// unreadable, 5 gathering could not start, 6 search status not "OK",
// 7 component failed or not ready within the set-up deadline, 8
// verification (Tunnel).
//
// Invariants:
// - The agent, its events, the receive handler, the timers and the teardown
//   are touched on the event-loop thread only; other threads reach the
//   tunnel through send, sessionFinished, close and postAction, which post
//   to it (GlobalEnv::execute: nothing posted is ever dropped).
// - The tunnel keeps itself alive from connect until its teardown, which
//   runs once: close notice when connected, connections closed, ports
//   released, path dropped, agent freed, timers stopped.
// - At most one failure is reported; nothing is reported after close.
// - The liveness window (LongIntervals::iceLivenessSeconds) is armed when the
//   component first becomes ready; the set-up deadline runs from connect to
//   ready.
// - The agent delivers datagrams of the selected pair only, so nothing but
//   the gateway reaches the stack.
#ifndef CORE_TUNNEL_TUNNELVIAICE_H_
#define CORE_TUNNEL_TUNNELVIAICE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/tunnel/TunnelHTTPSessions.h"
#include "core/tunnel/ice/TunnelViaICEDatagrams.h"

struct _TarnAgent;
class HTTPClient;
class Timer;

class TunnelViaICE : public TunnelViaICEDatagrams {
 public:
  static constexpr int kReasonSilent = 1;
  static constexpr int kReasonSearchFailed = 2;
  static constexpr int kReasonSearchReply = 3;
  static constexpr int kReasonPeerText = 4;
  static constexpr int kReasonGathering = 5;
  static constexpr int kReasonSearchStatus = 6;
  static constexpr int kReasonComponent = 7;

  // When each phase of the set-up ended (steady clock); zero until then.
  struct Phases {
    std::int64_t connectNs = 0;
    std::int64_t gatheredNs = 0;
    std::int64_t answeredNs = 0;
    std::int64_t readyNs = 0;
  };

  TunnelViaICE(std::shared_ptr<Configuration> configuration, std::shared_ptr<GatewayClient> gatewayClient,
               std::shared_ptr<TunnelEventHandler> eventHandler);
  ~TunnelViaICE() override;

  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override;
  void connect() override;
  // From any thread; returns at once. The teardown runs on the loop thread.
  void close() override;
  void abortSessions() override;
  std::string name() const override { return "TunnelViaICE"; }
  // "TURN" when the selected pair's local candidate is relayed, else "P2P".
  std::string reportingName() const override;
  // A failed periodic verification counts only when no datagram arrived
  // since the last liveness tick; in the camera profile it always counts.
  void verifyResult(std::shared_ptr<HTTPClient> client) override;

  // "/kv/ice/search/?gcId=<id>&candidates=<text percent-encoded whole>".
  static std::string searchPath(std::uint32_t gatewayClientId, const std::string& candidateText);
  // The gateway's LAN address in a candidate text: the address of the
  // first "h" item; 0 when there is none (network byte order).
  static std::uint32_t lanAddressOf(const std::string& peerText);

  bool isReady() const { return ready_; }
  Phases phases() const;

  // Tests only: gather on these addresses instead of every interface.
  static void setGatherAddressesForTesting(std::vector<std::string> addresses);

 private:
  friend struct IceAgentDispatch;

  void connectOnLoop();
  bool startAgent();
  std::string localCandidateText();
  void sendSearch();
  void onSearchResponse(const std::shared_ptr<HTTPClient>& client);
  void onSearchReply(const std::string& text);
  void applyPeerCandidates(const std::string& text);
  void onGatheringDone();
  void onComponentState(unsigned state);
  void onSelectedPair(const char* localFoundation);
  void onReady();
  void onLivenessTick();
  void onDeadline();
  void armTimer(const std::shared_ptr<Timer>& timer, float seconds, void (TunnelViaICE::*tick)());
  void fail(int reason);
  void doClose();
  void freeAgent();
  void stamp(std::int64_t Phases::*phase);

  TunnelHTTPSessions sessions_;
  const bool cameraProfile_;
  const std::shared_ptr<Timer> livenessTimer_;
  const std::shared_ptr<Timer> deadlineTimer_;

  // Loop thread only.
  _TarnAgent* agent_ = nullptr;
  unsigned streamId_ = 0;
  std::shared_ptr<TunnelViaICE> selfReference_;
  std::string peerCandidates_;
  bool tornDown_ = false;

  std::atomic<bool> ready_{false};
  std::atomic<bool> relayed_{false};
  std::atomic<bool> failed_{false};  // a failure was reported or the tunnel closed

  mutable std::mutex phasesMutex_;
  Phases phases_;
};

#endif  // CORE_TUNNEL_TUNNELVIAICE_H_
