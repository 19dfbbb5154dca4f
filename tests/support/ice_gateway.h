// The simulated home network with gateways the client reaches by ICE: the
// service with its candidate search, one gateway program per gateway whose
// ICE peer is our own agent (controlled, full mode, Google compatibility,
// one stream of one component, gathering on 127.0.0.1 only), a device
// behind each gateway, stund for STUN and testbed-relay as the Google-mode
// TURN relay. Everything listens on loopback; the gateways need root (each
// ICE session gets a network namespace with a TUN device, as
// gateway_datagram.h describes).
//
// The candidate search. The client asks
//   GET /app/kv/ice/search/?gcId=<id>&candidates=<its text, percent-encoded>
// The service decodes the text, hands it to the gateway of gcId, waits at
// most kSearchWaitMs for the gateway's text and answers
//   {"status":"OK","candidates":<gateway text>,"portRangeStart":N,
//    "portRangeEnd":M,"deviceType":T}
// ({"status":"FAILED"} when the gateway is unknown, gone or too slow).
// Search faults (setSearchFault) change that answer; every other service
// path works as in homenet.h. The service logs every request (searches and
// "/kv/gc/<id>/icestatus?..." reports included): service().requests().
//
// One ICE session per search: the gateway reads the client's text (a text
// it cannot read is answered with FAILED), makes an agent, gathers, writes
// its own text (its host candidate first, so it begins with "h:"), then
//   3.x with keyPresent  ... ,a:1 (when prune) ,k:<its public key>
//   3.x without a key    ... ,a:1 (when prune)
//   2.x                  ... ,a:1 (when prune), never a key
// and runs the checks. The selected pair carries the tunnel's datagrams
// exactly as gateway_datagram.h describes (252 records when the gateway is
// 3.x, has a key and the client's text carried one; 253, 254, 255, channel
// echo). A session ends on a 254 from the client, when it hears nothing
// for silenceMs once ready (before ready: for the longer of silenceMs and
// 60 s), when its component fails, or with the gateway; it then
// frees its agent, sockets, streams and namespace. Sessions run side by
// side; the gateway keeps the last 64 ended ones for sessions().
//
// Inside the tunnel the client names itself 127.0.0.1 (the gateway's host
// address) and reaches 127.0.0.1:<device port> (the device), the camera's
// 127.0.0.1:<cameraRtspPort> when it has one, "/verify" on
// 4848 (3.5 and later) or 4080, and the storage device's file service at
// 127.0.0.1:4080 with the cookie SERVICE=STEL (the first "nas" device
// behind the gateway).
//
// Firewall (relayedOnly): the gateway's agent socket drops every datagram
// that does not come from one of the client's relayed candidates, so the
// only pair that can succeed is the client's relayed candidate (through
// testbed-relay) with the gateway's host candidate: the client reports
// "TURN". Checks dropped that way are counted (checksDropped).
//
// Forward and relay. "refused": the gateway's forward listeners refuse
// connections (the service still answers them); "none": the service answers
// no forward; "works": the forward serves. The HTTP relay (the tunnel kind
// before ICE): "down" (the service answers an address where nothing
// listens), "works" (testbed-httprelay serves every gateway).
#ifndef TESTS_SUPPORT_ICE_GATEWAY_H_
#define TESTS_SUPPORT_ICE_GATEWAY_H_

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/gateway_datagram.h"
#include "support/homenet.h"

namespace testsupport {

struct IceGatewaySpec {
  uint32_t id = 1;               // gatewayClientId; its device is id * 10
  std::string version = "3.5";   // "3.x": may carry a key; "2.x": never
  bool keyPresent = true;        // 3.x: writes "k:" with its public key
  bool prune = false;            // writes "a:1"
  bool relayedOnly = false;      // the firewall knob from the start
  std::string forward = "refused";  // "refused", "none" or "works"
  int deviceType = 2;            // answered by the search
  uint16_t portRangeStart = 40000;
  uint16_t portRangeEnd = 40064;
  int keepAliveMs = 10000;       // the gateway's own 253 interval; 0: none
  int silenceMs = 60000;         // a ready session that hears nothing this long ends
  std::string deviceFolder;      // served by its device (nas_device.h); "" empty
  // Non-zero: a camera (device id * 10 + 1) stands behind the gateway too,
  // its record naming this RTSP port on its host (an RtspCamera's).
  int cameraRtspPort = 0;
};

struct IceHomeNetOptions {
  std::vector<IceGatewaySpec> gateways = {IceGatewaySpec()};
  std::string relay = "down";    // the HTTP relay: "down" or "works"
  bool turn = true;              // testbed-relay answered as turnAddress/turnPort
  bool stun = true;              // stund answered as stunAddress/stunPort
  // Further devices, as scenario elements (homenet.h), each naming its
  // "_gateway"; a camera's "rtspPort" is reached inside the tunnel too.
  std::vector<Json::Value> devices;
};

// What one ICE session of a gateway saw.
struct IceSessionInfo {
  uint64_t id = 0;               // 1, 2, ... per gateway
  bool open = false;
  // Why it ended: "closeNotice", "silence", "failed", "limit", "stopped";
  // "" while open.
  std::string endReason;
  std::string clientText;        // the text as the gateway received it
  std::string gatewayText;       // the text it answered
  bool clientKey = false;        // the client's text carried a non-zero key
  bool clientPrune = false;      // the client's text carried "a:1"
  bool keyAgreed = false;        // records are used (3.x, own key, client's key)
  std::string state;             // last component state: "connecting", "ready", ...
  std::string selectedLocal;     // "ip:port" of the selected pair; "" before
  std::string selectedRemote;
  bool relayed = false;          // the selected remote is a client's relayed candidate
  uint64_t checksDropped = 0;    // datagrams the firewall knob dropped
  DatagramCounters counters;     // the session's datagram endpoint
};

// How the search answer is spoiled (the service's fault table; each applies
// to every search until cleared, or to the next `times` ones).
enum class IceSearchFault {
  kHttpError,        // 500 with a JSON body
  kNotJson,          // 200 "this is not json"
  kFailed,           // {"status":"FAILED"}
  kEmptyCandidates,  // status OK, "candidates" "", both port bounds set
  kPortZero,         // a readable text, "portRangeStart" 0
  kEmptyBody,        // 200 with no body at all
  kUnreadableText,   // status OK, bounds set, candidates "h:300.1.2.3|1:u|p:-|0:1|1"
  kLate,             // the real answer, lateMs later
};

class IceHomeNet {
 public:
  static const char kSessionId[];     // "SESSION-OWNER", a session the service accepts
  static const int kSearchWaitMs = 10000;

  IceHomeNet();
  ~IceHomeNet();
  IceHomeNet(const IceHomeNet&) = delete;
  IceHomeNet& operator=(const IceHomeNet&) = delete;

  // Starts the network (stund too); false (see output()) when something
  // could not start (no root, missing program).
  bool start(const IceHomeNetOptions& options = IceHomeNetOptions());
  void stop();
  // The network's output, then one line per ICE session of each gateway.
  std::string output() const;

  HomeNet& homeNet();
  ServiceServer& service();
  std::string serviceBaseUrl() const;
  int stunPort() const;   // -1 without STUN
  int turnPort() const;   // -1 without TURN
  uint32_t deviceOf(uint32_t gateway) const { return gateway * 10; }

  // Search answer faults.
  bool setSearchFault(IceSearchFault fault, int times = -1, int lateMs = 0);
  bool clearSearchFaults();
  std::vector<ServiceRequest> searches() const;       // GET /app/kv/ice/search/...
  std::vector<ServiceRequest> iceStatusReports() const;  // /app/kv/gc/<id>/icestatus?...

  // Gateway knobs: they act on the open sessions and on every later one.
  bool setRelayedOnly(uint32_t gateway, bool relayedOnly);
  bool setKeepAliveMs(uint32_t gateway, int ms);
  bool setImpairment(uint32_t gateway, const DatagramImpairment& impairment);
  // Silent: the gateway's sessions send nothing (keep-alives included) and
  // still hear the client, so its close notice still counts.
  bool setSilent(uint32_t gateway, bool silent);
  bool sendCloseNotice(uint32_t gateway);   // 254 from every open session

  // The gateway's sessions, oldest first (open and the last ended ones).
  std::vector<IceSessionInfo> sessions(uint32_t gateway) const;
  // Polls sessions() until done holds (generous bound).
  bool waitForSessions(uint32_t gateway,
                       const std::function<bool(const std::vector<IceSessionInfo>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Network namespaces of the gateway process that exist now (one per open
  // session).
  std::vector<std::string> namespaces(uint32_t gateway) const;
  // Descriptors the gateway process holds now; -1 when it cannot be read.
  int openDescriptors(uint32_t gateway) const;

 private:
  struct State;
  bool postKnobs(uint32_t gateway, const std::string& json) const;
  int gatewayPid(uint32_t gateway) const;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_ICE_GATEWAY_H_
