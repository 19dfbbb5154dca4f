// The simulated service (testbed-service) as a peer for tests.
//
// start() runs the program on 127.0.0.1 with a scenario (a JSON file, or JSON
// text written to a scratch file) and a port the program picks itself and
// reports; the client's base URL is then baseUrl() ("http://127.0.0.1:N/app").
// The object stops the program when it goes.
//
// The scenario holds the account the service answers from: gateways, devices,
// ICE parameters, sessions, activation codes (see
// testbed/service/scenarios/basic.json and testbed/service/main.cc). Members
// whose names begin with "_" are the service's own and never appear in an
// answer; every other member of a gateway or device is answered as it stands,
// so a scenario may hold wrong types on purpose ("port": -1).
//
// Every request the service receives outside its control paths is logged in
// arrival order, before it is answered: method, target as sent (nothing
// decoded), the cookies of the one "Cookie" header split at ", " or "; ",
// the body and the status answered. requests() reads the log at that moment.
//
// Knobs act from the next request on: faults (a status, a body, a delay, an
// answer cut short or none at all, a Set-Cookie header added) on requests whose path below "/app" begins with a
// prefix, and edits of the account (replace the scenario, change members of
// one gateway or device, move a gateway to a new id). Each knob call is a
// request to the program's control paths and returns false when the program
// refused it or could not be reached.
#ifndef TESTS_SUPPORT_SERVICE_SERVER_H_
#define TESTS_SUPPORT_SERVICE_SERVER_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

// One logged request.
struct ServiceRequest {
  std::string method;  // "GET", "POST", "DELETE", ...
  std::string target;  // path and query exactly as sent, e.g. "/app/kv/ld?class=nas"
  std::string path;    // target before the first '?', still percent-encoded
  std::string query;   // target after the first '?'; empty when there is none
  std::string cookieHeader;  // the "Cookie" header as sent; empty when absent
  std::vector<std::pair<std::string, std::string>> cookies;  // in header order
  std::string body;
  int status = 0;  // status code answered (the fault's when one applied)

  // Value of the first cookie of that name; empty when absent.
  std::string cookie(const std::string& name) const;
  bool hasCookie(const std::string& name) const;
  // Raw (not decoded) value of a query parameter; empty when absent.
  std::string queryParam(const std::string& name) const;
};

// A fault applied to the answers of matching requests.
struct ServiceFault {
  std::string path;    // prefix of the path below "/app" ("/kv/ld"; the site
                       // beside it: "/../files/"); empty: all
  std::string method;  // empty: every method
  int status = 0;      // 0: the normal status code
  bool replaceBody = false;  // answer `body` (with `contentType`) instead
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;     // answer this much later
  int cutBytes = -1;   // >= 0: announce the full length, send this many bytes, close
  int times = -1;      // the next n matching requests; -1: every one
  bool drop = false;   // close the connection without answering (after delayMs)
  // A non-empty name: the answer carries "Set-Cookie: name=value" with
  // Domain and Path when not empty and Max-Age when given.
  struct SetCookie {
    std::string name, value, domain, path;
    std::optional<int> maxAge;
  } setCookie;
};

class ServiceServer {
 public:
  ServiceServer() = default;
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Path of a scenario in testbed/service/scenarios ("basic").
  static std::string scenarioFile(const std::string& name);

  bool startWithFile(const std::string& scenarioPath);
  bool startWithText(const std::string& scenarioJson);
  // Speaks to a service another program started (the home network's
  // launcher) on 127.0.0.1:port; stop() then leaves it running.
  void attach(int port);
  void stop();
  bool running() const { return process_.running(); }
  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>/app"
  std::string output() const { return process_.log(); }

  // The request log.
  std::vector<ServiceRequest> requests() const;
  // Logged requests whose path below "/app" begins with prefix ("/kv/ld").
  std::vector<ServiceRequest> requestsTo(const std::string& prefix) const;
  // Waits until at least `count` requests to prefix are logged.
  bool waitForRequests(const std::string& prefix, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool clearLog();

  // Faults; the most recently added matching fault applies.
  bool addFault(const ServiceFault& fault);
  bool clearFaults();

  // Account edits. Members are a JSON object text; a member set to null is
  // removed ("{\"status\":\"OFFLINE\"}", "{\"localIpAddress\":null}").
  bool setScenario(const std::string& scenarioJson);
  bool patchGateway(uint32_t id, const std::string& membersJson);
  bool patchDevice(uint32_t id, const std::string& membersJson);
  // The gateway re-registers under newId (same MAC); its devices follow.
  bool moveGateway(uint32_t oldId, uint32_t newId);
  bool addSession(const std::string& sessionId);

  // One request to the program's control paths; *body gets the answer's
  // body. Returns the status code, or -1 when the exchange failed.
  int control(const std::string& method, const std::string& path,
              const std::string& body, std::string* answer = nullptr) const;

 private:
  bool start(const std::string& scenarioPath);

  TempDir dir_;
  PeerProcess process_;
  int port_ = -1;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SERVICE_SERVER_H_
