// Starts a simulated home network from one scenario: devices, one forward
// server per gateway, the HTTP relay, then the service with the picked
// addresses written into the account it answers. The scenario is the
// service's own format with members the service never answers ("_forward",
// "_lanHost", "_lanPort", "_program", "_folder", "_datagram", "_ice",
// "_relay", and for cameras "_frames", "_knobs" and "_rtsp"), a "relay" section, a "turn" section and a "stun" section;
// the device an activation code adds ("_adds") runs from the start like a listed one;
// tests/support/homenet.h and tests/support/ice_gateway.h describe them. Ports are published as lines
//   homenet <kind> <JSON object>
// followed by "homenet ready".
#ifndef TESTBED_HOMENET_LAUNCHER_H_
#define TESTBED_HOMENET_LAUNCHER_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "children.h"

namespace homenet {

class Launcher {
 public:
  Launcher(std::string programDir, std::string workDir, std::string scenarioDir)
      : children_(std::move(programDir)), workDir_(std::move(workDir)), scenarioDir_(std::move(scenarioDir)) {}
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts everything; false and *error when a program could not start.
  bool start(const Json::Value& scenario, std::string* error);
  // Lines to print, in start order.
  const std::vector<std::string>& published() const { return published_; }
  Children& children() { return children_; }

 private:
  std::vector<Json::Value*> deviceRecords();
  bool startDevices(std::string* error);
  bool startCamera(Json::Value& device, Json::Value config, Json::Value* ports, std::string* error);
  // For a camera with "_rtsp": true: testbed-rtspcam, its port written into
  // the record's "videoStreamParams" as "rtspPort".
  bool startRtspServer(Json::Value& device, std::string* error);
  // A scenario path: relative ones are below the scenario's folder; "" when absent.
  std::string inScenario(const Json::Value& path) const;
  bool startGateways(std::string* error);
  bool startRelay(std::string* error);
  bool startTurn(std::string* error);
  bool startStun(std::string* error);
  bool relayReaches(uint32_t gatewayId) const;
  bool startService(std::string* error);
  bool startProgram(const std::string& program, const std::string& name, const Json::Value& config,
                    Json::Value* ports, std::string* error);
  void publish(const std::string& kind, const Json::Value& ports);
  // A loopback TCP port that refuses connections for the launcher's life:
  // bound, never listening, so no other program can take it meanwhile.
  int closedPort();

  Children children_;
  std::string workDir_;
  std::string scenarioDir_;
  Json::Value scenario_;
  std::map<uint32_t, Json::Value> devicePorts_;
  std::map<uint32_t, Json::Value> gatewayPorts_;
  Json::Value iceGateways_{Json::objectValue};  // gateway id -> ICE offer port
  std::vector<std::string> published_;
  std::vector<int> closedPortSockets_;
};

}  // namespace homenet

#endif  // TESTBED_HOMENET_LAUNCHER_H_
