// The simulated home network (testbed-homenet) as a peer for tests: the
// simulated service, one forward server per gateway, the HTTP relay and the
// devices, all on loopback, started from one scenario.
//
// Starting. start*() runs testbed-homenet with a scenario (a file, or JSON
// text written to a scratch file). The launcher picks every port, writes the
// addresses into the account the service answers, starts the programs and
// prints one line per program; start*() returns once every program listens.
// The object stops the network (the launcher stops its children) when it
// goes.
//
// Scenario. The service's own format (testbed/service/scenarios/basic.json)
// with members the service never answers (names beginning with "_") and one
// more top-level section; see testbed/homenet/scenarios/*.json:
//   "relay": {"answerPort": "plain" | "port1443",  which listener the service
//                                   answers as "relayPort" (default "plain")
//             "host": "127.0.0.1", "port1443": 0,  where the 1443 listener
//                                   binds (0: picked; 1443 works only where
//                                   that port is free)
//             "idleTimeoutMs": 60000}
//            Without the section no relay runs and the "ice" section is
//            answered as it stands. {"down": true} runs no relay and answers
//            "relayIp" 127.0.0.1 with a "relayPort" where nothing listens.
//   "turn": {} runs testbed-relay (the Google-mode TURN relay) and answers
//            its address as the ICE parameters' "turnAddress"/"turnPort".
//   "stun": {} runs stund (classic STUN Binding) on loopback and answers it
//            as "stunAddress"/"stunPort".
//   gateway: "_forward": "public" (default) answers "publicIpAddress"
//            127.0.0.1 and "upnpPort" = the public listener's port, no local
//            address; "lan" also answers "localIpAddress" = the LAN host;
//            "none" answers "publicIpAddress" without "upnpPort" (no forward);
//            "refused" answers like "public" but the gateway's forward
//            listeners refuse connections from the start.
//            "_ice": the gateway's ICE side (ice_gateway.h), reached by the
//            service's candidate search.
//            "_relay": false leaves the gateway out of the relay's map, so
//            the relay answers 502 for it.
//            "_lanHost" (default "127.0.0.1") and "_lanPort" (default 0:
//            picked) place the LAN listener. "_program": false runs no
//            forward server for the gateway (its account entry stays as
//            written). The public listener speaks HTTPS for versions from 3.0,
//            plain HTTP before (self-signed certificate, made at start).
//   device:  "ipAddress"/"port" are answered as 127.0.0.1 and the device
//            program's port; "_folder" (relative to the scenario file, or
//            absolute) is copied into the device's own folder
//            (DevicePorts::folder, empty without "_folder"), which it serves
//            as a storage device (nas_device.h); "_program": false runs no
//            program. The device an activation code adds ("_adds", see
//            testbed/service/account.h) runs from the start as well.
//   camera:  a device with a "videoStreamParams" object runs testbed-camera
//            (camera_server.h) on its record's paths and viewer account;
//            "_frames" names its pictures' folder (default: the one the
//            build made beside the programs), "_knobs" its first knobs. It is
//            published and reached as a device (device(id); its log
//            through CameraServer::attach). See scenarios/camera.json.
//            "_rtsp": true also runs testbed-rtspcam (rtsp_camera.h) and
//            answers its port as the record's "videoStreamParams"
//            "rtspPort", which the gateway reaches too (line "homenet rtsp").
//
// Ports the client cannot be told. The client reaches a LAN forward at the
// fixed port 15700 and speaks plain HTTP to a relay only at port 1443.
// Tests cannot rely on binding those, so by default the LAN listener and the
// relay's 1443 listener get picked ports, which the fixture reports
// (GatewayPorts::lan, RelayPorts::port1443): a test maps 15700 / 1443 onto
// them in its client (the service answers "localIpAddress" 127.0.0.1, and
// "relayPort" = RelayPorts::port1443 with "answerPort": "port1443"). A test
// that wants the literal ports gives a gateway "_lanHost": a loopback alias
// (uniqueLoopbackHost()) with "_lanPort": 15700, or the relay "host": an
// alias with "port1443": 1443; the service then answers that host.
//
// Listeners.
//   gateway "lan"    plain HTTP, the forward on the home network
//           "public" HTTPS (versions from 3.0) or HTTP, the router's mapping
//           "link"   plain HTTP, where the relay reaches the gateway; only the
//                    gateway-offline knob acts on it
//   relay   "plain"  HTTP, or HTTPS when the first byte is a TLS handshake
//           "tls"    HTTPS (relayPortTLS)
//           "port1443" plain HTTP only
//   device  "http"   plain HTTP
// Each program also has a control listener the fixture uses (never the
// client).
//
// What the programs answer.
//   gateway: cookies of the one "Cookie" header split at ", " (also "; ");
//     GC_ID not its own id -> 403 with a body; LD_ID of one of its devices ->
//     the request is passed on unchanged to that device and the answer
//     streamed back (keep-alive, chunked, long answers); LD_ID unknown -> 404;
//     no LD_ID -> its own local port DST_PORT: "/verify" answers 200 "OK"
//     (another path 404). UPDATE_CACHE is logged with the request.
//   relay: routes by GC_ID to that gateway's link listener, cookies kept;
//     502 with a Content-Length body when the gateway is unknown or cannot be
//     reached; keep-alive with the idle time-out; counts accepted
//     connections per listener.
//   device: GET/HEAD of files in its folder with byte ranges ("Range:
//     bytes=a-b", "a-", "-n"); generated answers, all of patternBytes():
//       /bytes/<n>    n bytes with Content-Length (ranges too)
//       /chunked/<n>  n bytes chunked
//       /stream/<n>   n bytes chunked, written in pieces as the reader drains
//       /echo         any method: the request body back, Content-Length
//     Other paths: the storage dialect of nas_device.h (404 when missing).
//
// Logs. Each program logs every request it read, in arrival order, when its
// answer starts (or when it gave up: status 0). requests*() read the log at
// that moment.
//
// Knobs act on connections accepted from then on (offline also drops the
// open ones) and return false when the program refused or was unreachable.
#ifndef TESTS_SUPPORT_HOMENET_H_
#define TESTS_SUPPORT_HOMENET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/peer_process.h"
#include "support/service_server.h"

namespace testsupport {

// One request logged by a gateway, the relay or a device.
struct HomeNetRequest {
  std::string listener;  // "lan", "public", "link", "plain", "tls", "port1443", "http"
  bool tls = false;      // arrived over TLS
  uint64_t connection = 0;  // number of the accepted connection, per program
  std::string method;
  std::string target;    // as sent
  std::string path;      // target before '?'
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string cookieHeader;  // the "Cookie" header; empty when absent
  std::vector<std::pair<std::string, std::string>> cookies;  // in header order
  uint64_t bodyBytes = 0;
  std::string body;      // the first 64 KiB of the body
  int status = 0;        // answered; 0 when nothing was answered
  std::string route;     // gateway: "device <id>", "port <n>"; relay: "gateway <id>"; else ""
  int64_t atMs = 0;      // read, in steady_clock milliseconds
  int64_t doneMs = 0;    // answer written whole (cameras only); 0 when not

  std::string cookie(const std::string& name) const;  // first value; "" when absent
  bool hasCookie(const std::string& name) const;
  int cookieCount(const std::string& name) const;
  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  int headerCount(const std::string& name) const;     // case-insensitive
};

struct GatewayPorts {
  uint32_t id = 0;
  std::string lanHost;  // "127.0.0.1" unless the scenario gave an alias
  int lan = -1;
  int publicPort = -1;
  bool publicTls = false;  // the public listener speaks HTTPS
  int link = -1;
  int control = -1;
  int ice = -1;  // the ICE offer listener (service side only); -1 without
};

struct RelayPorts {
  std::string host;  // "127.0.0.1" unless the scenario gave an alias
  int plain = -1;
  int tls = -1;
  int port1443 = -1;  // the listener standing for port 1443
  int answeredRelayPort = -1;  // what the service answers as "relayPort"
  int control = -1;
};

struct DevicePorts {
  uint32_t id = 0;
  uint32_t gateway = 0;
  int port = -1;
  int control = -1;
  std::string folder;  // the folder it serves (nas_device.h)
};

// How a gateway listener treats new connections.
enum class ListenerFault {
  kNone,
  kRefused,     // the port is closed: connections are refused
  kClosed,      // accepted, then closed at once
  kBlackholed,  // accepted and read, never answered nor closed
};

class HomeNet {
 public:
  HomeNet();
  ~HomeNet();
  HomeNet(const HomeNet&) = delete;
  HomeNet& operator=(const HomeNet&) = delete;

  // Path of a scenario in testbed/homenet/scenarios ("basic").
  static std::string scenarioFile(const std::string& name);
  // A loopback address of its own for this process (127.x.y.z), for
  // listeners that must sit on a fixed port.
  static std::string uniqueLoopbackHost();
  // The bytes the device generates: byte i of every generated answer.
  static char patternByte(uint64_t offset);
  static std::string patternBytes(uint64_t offset, size_t count);

  bool startWithFile(const std::string& scenarioPath);
  bool startWithText(const std::string& scenarioJson);
  void stop();
  bool running() const;
  std::string output() const;  // the launcher's and its programs' output

  // The service: full control through ServiceServer's knobs and log.
  ServiceServer& service();
  std::string serviceBaseUrl() const;  // "http://127.0.0.1:<port>/app"
  int servicePort() const;
  // The service's site over TLS ("https://localhost:<port>"), whose
  // certificate the CA of serviceCaFile() (PEM) signed.
  std::string serviceSecureSite() const;
  const std::string& serviceCaFile() const;

  std::vector<uint32_t> gatewayIds() const;
  GatewayPorts gateway(uint32_t id) const;  // id 0 in the answer when unknown
  bool hasRelay() const;
  int turnPort() const;  // testbed-relay's port; -1 without a "turn" section
  int stunPort() const;  // stund's UDP port; -1 without a "stun" section
  RelayPorts relay() const;
  std::vector<uint32_t> deviceIds() const;
  DevicePorts device(uint32_t id) const;

  // Logs.
  std::vector<HomeNetRequest> gatewayRequests(uint32_t id) const;
  std::vector<HomeNetRequest> relayRequests() const;
  std::vector<HomeNetRequest> deviceRequests(uint32_t id) const;
  // Polls `read` until `done` holds for its answer (generous bound).
  static bool waitFor(const std::function<std::vector<HomeNetRequest>()>& read,
                      const std::function<bool(const std::vector<HomeNetRequest>&)>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool clearLogs();  // gateways, relay and devices (not the service)

  // Gateway knobs. listener: "lan", "public" or "" for both.
  bool setGatewayFault(uint32_t id, const std::string& listener, ListenerFault fault);
  bool setGatewaySlow(uint32_t id, const std::string& listener, int delayMs);
  // "/verify" answers `status` from delayMs from now on (0: at once);
  // failVerification(id, -1) makes it succeed again.
  bool failVerification(uint32_t id, int delayMs, int status = 503);
  // Offline: every listener of the gateway refuses, its open connections
  // close, and the service answers its "status" as "OFFLINE"; back on line
  // the listeners reopen on the same ports and the status reads "CONNECTED".
  bool setGatewayOffline(uint32_t id, bool offline);

  // Relay knobs and counters.
  bool setRelayIdleTimeout(int ms);
  // Connections accepted since start or the last reset; listener "" counts all.
  int relayConnectionCount(const std::string& listener = "") const;
  // Connections open now.
  int relayOpenConnections() const;
  bool resetRelayCounters();

  // One request to a program's control listener; -1 when the exchange failed.
  static int control(int port, const std::string& method, const std::string& path,
                     const std::string& body, std::string* answer = nullptr);
  // The request log of the program with that control listener.
  static std::vector<HomeNetRequest> readLog(int controlPort);

 private:
  struct State;
  bool start(const std::string& scenarioPath);

  std::unique_ptr<State> state_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_HOMENET_H_
