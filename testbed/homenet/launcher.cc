#include "launcher.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "control_server.h"
#include "program.h"

namespace homenet {

namespace {

bool runs(const Json::Value& element) { return !(element["_program"].isBool() && !element["_program"].asBool()); }

// The device serves a copy of the scenario's folder (or an empty one), so
// writes never reach the source tree.
bool makeDeviceFolder(const std::string& from, const std::string& to, std::string* error) {
  std::error_code failed;
  std::filesystem::create_directories(to, failed);
  if (!failed && !from.empty())
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, failed);
  if (failed) *error = "cannot make the device folder " + to + ": " + failed.message();
  return !failed;
}

bool idOf(const Json::Value& element, const char* member, uint32_t* id) {
  const Json::Value& v = element[member];
  if (!v.isUInt() || v.asUInt() == 0) return false;
  *id = v.asUInt();
  return true;
}

// A loopback port of the type (SOCK_STREAM, SOCK_DGRAM) that was free a
// moment ago: where stund binds.
int freePort(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// The kernel's spelling of an IPv4 address and port in /proc/net/udp
// ("0100007F:9C41" for 127.0.0.1:40001 on this machine's byte order).
std::string procUdpAddress(const char* ip, int port) {
  in_addr address{};
  inet_pton(AF_INET, ip, &address);
  char text[16];
  snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.s_addr), static_cast<unsigned>(port));
  return text;
}

// True once the process pid itself holds a UDP socket bound to each of
// addresses (kernel spelling): another process holding one does not count.
bool holdsUdpSockets(pid_t pid, const std::vector<std::string>& addresses) {
  std::set<std::string> links;  // "socket:[inode]" of sockets bound there
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (std::find(addresses.begin(), addresses.end(), local) != addresses.end()) links.insert("socket:[" + inode + "]");
  }
  size_t held = 0;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    char target[64];
    const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n > 0) held += links.count(std::string(target, static_cast<size_t>(n)));
  }
  closedir(dir);
  return held == addresses.size();
}

std::string findStund() {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  for (size_t start = 0; start <= path.size();) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string candidate = path.substr(start, colon - start) + "/stund";
    if (colon > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

}  // namespace

bool Launcher::start(const Json::Value& scenario, std::string* error) {
  scenario_ = scenario;
  if (!scenario_["devices"].isNull() && !scenario_["devices"].isArray()) {
    *error = "\"devices\" must be an array";
    return false;
  }
  if (!scenario_["gateways"].isNull() && !scenario_["gateways"].isArray()) {
    *error = "\"gateways\" must be an array";
    return false;
  }
  return startDevices(error) && startGateways(error) && startRelay(error) && startTurn(error) &&
         startStun(error) && startService(error);
}

bool Launcher::startProgram(const std::string& program, const std::string& name,
                            const Json::Value& config, Json::Value* ports, std::string* error) {
  std::string configPath = workDir_ + "/" + name + ".json";
  std::string text;
  return testbed::writeFileWhole(configPath, testbed::jsonText(config)) &&
         children_.start(program, {"--config=" + configPath}, "--ports-file",
                         workDir_ + "/" + name + ".ports", &text, error) &&
         testbed::parseJsonObject(text, ports, error);
}

void Launcher::publish(const std::string& kind, const Json::Value& ports) {
  published_.push_back("homenet " + kind + " " + testbed::jsonText(ports));
}

// The listed devices, then those an activation code adds (they run from the
// start, as a device does before its owner activates it).
std::vector<Json::Value*> Launcher::deviceRecords() {
  std::vector<Json::Value*> records;
  for (Json::Value& device : scenario_["devices"]) records.push_back(&device);
  const Json::Value& scenario = scenario_;  // reading only: no member is made
  const Json::Value& account = scenario["account"];
  if (!account.isObject() || !account["activationCodes"].isObject()) return records;
  Json::Value& codes = scenario_["account"]["activationCodes"];
  for (const std::string& code : codes.getMemberNames())
    if (codes[code].isObject() && codes[code]["_adds"].isObject()) records.push_back(&codes[code]["_adds"]);
  return records;
}

bool Launcher::startDevices(std::string* error) {
  for (Json::Value* record : deviceRecords()) {
    Json::Value& device = *record;
    uint32_t id = 0, gateway = 0;
    if (!runs(device)) continue;
    if (!idOf(device, "lanDeviceId", &id) || !idOf(device, "_gateway", &gateway)) {
      *error = "a device needs \"lanDeviceId\" and \"_gateway\" (or \"_program\": false)";
      return false;
    }
    Json::Value config;
    config["id"] = id;
    config["port"] = 0;
    Json::Value ports;
    if (device["videoStreamParams"].isObject()) {
      if (!startCamera(device, config, &ports, error)) return false;
    } else {
      std::string source = inScenario(device["_folder"]);
      config["folder"] = workDir_ + "/device-" + std::to_string(id) + "-files";
      if (!makeDeviceFolder(source, config["folder"].asString(), error)) return false;
      if (!startProgram("device", "device-" + std::to_string(id), config, &ports, error)) return false;
    }
    ports["gateway"] = gateway;
    device["ipAddress"] = "127.0.0.1";
    device["port"] = ports["port"];
    devicePorts_[id] = ports;
    publish("device", ports);
  }
  return true;
}

std::string Launcher::inScenario(const Json::Value& path) const {
  std::string text = path.isString() ? path.asString() : "";
  return text.empty() || text[0] == '/' ? text : scenarioDir_ + "/" + text;
}

// A camera serves its record's paths; the pictures of "_frames", else the
// ones the build made beside the programs (made at start when missing).
bool Launcher::startCamera(Json::Value& device, Json::Value config, Json::Value* ports, std::string* error) {
  if (device["_rtsp"].isBool() && device["_rtsp"].asBool() && !startRtspServer(device, error)) return false;
  for (const char* member : {"videoStreamParams", "connCheckUrl", "viewerUser", "viewerPass"})
    if (device.isMember(member)) config[member] = device[member];
  config["frames"] =
      device.isMember("_frames") ? inScenario(device["_frames"]) : children_.programDir() + "/camera-frames";
  if (device.isMember("_knobs")) config["knobs"] = device["_knobs"];
  return startProgram("camera", "camera-" + std::to_string(config["id"].asUInt()), config, ports, error);
}

// The camera's RTSP server, on the media the build made beside the
// programs (made at start when missing); the record and the gateway then
// name its port.
bool Launcher::startRtspServer(Json::Value& device, std::string* error) {
  const std::string name = "rtspcam-" + std::to_string(device["lanDeviceId"].asUInt());
  Json::Value config;
  config["port"] = 0;
  config["media"] = children_.programDir() + "/rtspcam-media";
  Json::Value ports;
  if (!startProgram("rtspcam", name, config, &ports, error)) return false;
  if (!ports["port"].isUInt()) {
    *error = name + " published no port";
    return false;
  }
  device["videoStreamParams"]["rtspPort"] = ports["port"];
  ports["id"] = device["lanDeviceId"];
  publish("rtsp", ports);
  return true;
}

bool Launcher::startGateways(std::string* error) {
  for (Json::Value& gateway : scenario_["gateways"]) {
    uint32_t id = 0;
    if (!runs(gateway)) continue;
    if (!idOf(gateway, "gatewayClientId", &id)) {
      *error = "a gateway needs \"gatewayClientId\" (or \"_program\": false)";
      return false;
    }
    Json::Value config;
    config["id"] = id;
    config["version"] = gateway["version"].isString() ? gateway["version"].asString() : "";
    config["lanHost"] = gateway["_lanHost"].isString() ? gateway["_lanHost"].asString() : "127.0.0.1";
    config["lanPort"] = gateway["_lanPort"].isInt() ? gateway["_lanPort"].asInt() : 0;
    config["publicPort"] = 0;
    config["devices"] = Json::Value(Json::objectValue);
    if (gateway.isMember("_datagram")) config["datagram"] = gateway["_datagram"];
    if (gateway.isMember("_ice")) config["ice"] = gateway["_ice"];
    std::string forward = gateway["_forward"].isString() ? gateway["_forward"].asString() : "public";
    // Refused: answered as a public forward whose listeners refuse.
    if (forward == "refused") config["refuseForward"] = true;
    for (const Json::Value& d : scenario_["devices"]) {
      uint32_t deviceId = 0, behind = 0;
      if (!idOf(d, "lanDeviceId", &deviceId) || !idOf(d, "_gateway", &behind) || behind != id ||
          !devicePorts_.count(deviceId))
        continue;
      // The first storage device behind the gateway answers its file service.
      if (d["deviceDesc"].isObject() && d["deviceDesc"]["classDevice"].isString() &&
          d["deviceDesc"]["classDevice"].asString() == "nas" && !config.isMember("fileServiceDevice"))
        config["fileServiceDevice"] = deviceId;
      // A camera's RTSP server is the gateway's to reach as well.
      const Json::Value& params = d["videoStreamParams"];
      if (params.isObject() && params["rtspPort"].isUInt())
        config["devices"][std::to_string(deviceId)]["rtspPort"] = params["rtspPort"];
    }
    for (const auto& d : devicePorts_) {
      if (d.second["gateway"].asUInt() != id) continue;
      config["devices"][std::to_string(d.first)]["host"] = "127.0.0.1";
      config["devices"][std::to_string(d.first)]["port"] = d.second["port"];
    }
    Json::Value ports;
    if (!startProgram("gateway", "gateway-" + std::to_string(id), config, &ports, error)) return false;
    if (ports["ice"].isInt()) iceGateways_[std::to_string(id)] = ports["ice"];
    gateway.removeMember("localIpAddress");
    gateway.removeMember("localIpAddressDns");
    gateway.removeMember("upnpPort");
    gateway["publicIpAddress"] = "127.0.0.1";
    if (forward == "lan") gateway["localIpAddress"] = ports["lanHost"];
    if (forward != "none") gateway["upnpPort"] = ports["public"];
    gatewayPorts_[id] = ports;
    publish("gateway", ports);
  }
  return true;
}

Launcher::~Launcher() {
  for (int fd : closedPortSockets_) close(fd);
}

// A port that was merely free a moment ago could be taken by any program
// started later, which would then answer in the relay's place.
int Launcher::closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return 0;
  }
  closedPortSockets_.push_back(fd);
  return ntohs(address.sin_port);
}

bool Launcher::startRelay(std::string* error) {
  const Json::Value& section = scenario_["relay"];
  if (section.isNull()) return true;
  if (!section.isObject()) {
    *error = "\"relay\" must be an object";
    return false;
  }
  if (section["down"].isBool() && section["down"].asBool()) {
    scenario_["ice"]["relayIp"] = "127.0.0.1";
    const int port = closedPort();
    if (port == 0) {
      *error = "no loopback port for the relay that is down";
      return false;
    }
    scenario_["ice"]["relayPort"] = port;
    return true;
  }
  Json::Value config;
  config["host"] = section["host"].isString() ? section["host"].asString() : "127.0.0.1";
  config["port1443"] = section["port1443"].isInt() ? section["port1443"].asInt() : 0;
  if (section["idleTimeoutMs"].isInt()) config["idleTimeoutMs"] = section["idleTimeoutMs"];
  config["gateways"] = Json::Value(Json::objectValue);
  for (const auto& g : gatewayPorts_) {
    if (!relayReaches(g.first)) continue;
    config["gateways"][std::to_string(g.first)]["host"] = "127.0.0.1";
    config["gateways"][std::to_string(g.first)]["port"] = g.second["link"];
  }
  Json::Value ports;
  if (!startProgram("httprelay", "relay", config, &ports, error)) return false;
  bool answer1443 = section["answerPort"].isString() && section["answerPort"].asString() == "port1443";
  ports["answeredRelayPort"] = answer1443 ? ports["port1443"] : ports["plain"];
  Json::Value& ice = scenario_["ice"];
  ice["relayIp"] = ports["host"];
  ice["relayPort"] = ports["answeredRelayPort"];
  ice["relayPortTLS"] = ports["tls"];
  publish("relay", ports);
  return true;
}

// A gateway with "_relay": false is left out of the relay's map: the relay
// answers 502 for it, as for a gateway it cannot reach.
bool Launcher::relayReaches(uint32_t id) const {
  for (const Json::Value& gateway : scenario_["gateways"]) {
    uint32_t gid = 0;
    if (idOf(gateway, "gatewayClientId", &gid) && gid == id)
      return !(gateway["_relay"].isBool() && !gateway["_relay"].asBool());
  }
  return true;
}

// The Google-mode TURN relay (testbed-relay), answered as the ICE
// parameters' "turnAddress" and "turnPort".
bool Launcher::startTurn(std::string* error) {
  const Json::Value& section = scenario_["turn"];
  if (section.isNull()) return true;
  std::string text;
  Json::Value ports;
  if (!section.isObject()) {
    *error = "\"turn\" must be an object";
    return false;
  }
  if (!children_.start("relay", {"--port=0"}, "--ports-file", workDir_ + "/turn.ports", &text, error) ||
      !testbed::parseJsonObject(text, &ports, error))
    return false;
  scenario_["ice"]["turnAddress"] = "127.0.0.1";
  scenario_["ice"]["turnPort"] = ports["port"];
  publish("turn", ports);
  return true;
}

// stund (the classic STUN Binding the ICE agents send), answered as the ICE
// parameters' "stunAddress" and "stunPort".
bool Launcher::startStun(std::string* error) {
  const Json::Value& section = scenario_["stun"];
  if (section.isNull()) return true;
  std::string program = findStund();
  if (!section.isObject() || program.empty()) {
    *error = "cannot start stund (package stun-server)";
    return false;
  }
  // Its ports were free a moment ago; another process may take one before
  // stund binds it, and stund then ends: it is started again on others.
  for (int attempt = 0; attempt < 10; attempt++) {
    const int port = freePort(SOCK_DGRAM), alternate = freePort(SOCK_DGRAM);
    if (port <= 0 || alternate <= 0) break;
    if (port == alternate) continue;  // stund would take the port above instead
    const pid_t pid = children_.startCommand(program,
                                             {"-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port),
                                              "-o", std::to_string(alternate)},
                                             error);
    if (pid < 0) return false;
    // It publishes nothing: wait until it holds its four sockets.
    const std::vector<std::string> sockets = {
        procUdpAddress("127.0.0.1", port), procUdpAddress("127.0.0.1", alternate),
        procUdpAddress("127.0.0.2", port), procUdpAddress("127.0.0.2", alternate)};
    bool ended = false;
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(held = holdsUdpSockets(pid, sockets)) && !(ended = children_.reap(pid)) &&
           std::chrono::steady_clock::now() < deadline) {
      usleep(10 * 1000);
    }
    if (ended) continue;
    if (!held) {
      *error = "stund did not open its ports";
      return false;
    }
    scenario_["ice"]["stunAddress"] = "127.0.0.1";
    scenario_["ice"]["stunPort"] = port;
    Json::Value ports;
    ports["port"] = port;
    publish("stun", ports);
    return true;
  }
  *error = "stund found no free ports";
  return false;
}

bool Launcher::startService(std::string* error) {
  scenario_["_iceGateways"] = iceGateways_;
  std::string scenarioPath = workDir_ + "/service-scenario.json";
  // The site answers over TLS as well, with a certificate the service's own
  // CA signed; clients are given that CA's file to trust.
  const std::string caFile = workDir_ + "/service-ca.pem";
  std::string text;
  if (!testbed::writeFileWhole(scenarioPath, testbed::jsonText(scenario_)) ||
      !children_.start("service", {"--scenario=" + scenarioPath, "--port=0", "--tls-ca-file=" + caFile},
                       "--port-file", workDir_ + "/service.port", &text, error))
    return false;
  int port = 0, tlsPort = 0;
  std::istringstream(text) >> port >> tlsPort;
  Json::Value ports;
  ports["port"] = port;
  ports["tlsPort"] = tlsPort;
  ports["caFile"] = caFile;
  publish("service", ports);
  return port > 0 && tlsPort > 0;
}

}  // namespace homenet
