// stelvane-demo: the storage and camera applications on the simulated home
// network.
//
//   stelvane-demo [--self-check] [--verbose] [--scenario=FILE]
//
// Writes sample files for the scenario's storage devices and starts the
// network with testbed-homenet (gateways reached by their forward, only
// through the relay, only by ICE, one off line; storage devices and cameras
// behind them). Once it is up the camera application's page runs as a
// child, korvista-demo (the platform's application, main loop and renderer
// are one per process), stopped when the demo ends. The storage
// application then runs in
// this process (one storage client per process) on a fresh sandbox, with
// the simulated service as its service and terms site (over HTTPS, the
// service's own CA trusted), drawn by the browser
// renderer on 127.0.0.1 in the iPhone frame (the page's chrome switches to
// the iPad). The applications' logs go to files in the demo's folder
// (the storage one to standard output too with --verbose). The demo prints
// the storage log's path, both pages' addresses with their tokens and the
// account to log in with (the same on both),
// each storage device's local URL each time the application reports it up, and a
// line per request a
// local server answers (device, method, path, action, status, where the
// bytes came from, done or cut with the byte count; progress of long
// transfers), and serves until Ctrl-C.
// --self-check instead logs in through the page in headless Chromium,
// waits for the device rows, then checks the local server of the device
// reached by its forward (listing, cached reread, upload by parts), switches
// the page to the iPad and sees its login screen drawn; then logs in on the
// camera page and waits for the first camera's screen and its picture
// changing; it exits non-zero on any failure.
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CameraPageCheck.h"
#include "DemoApp.h"
#include "demo/common/DemoJanitor.h"
#include "DemoNetwork.h"
#include "DemoPaths.h"
#include "DemoSamples.h"
#include "LocalApiCheck.h"
#include "demo/common/ChildProgram.h"
#include "demo/common/DemoLines.h"
#include "demo/common/StopSignals.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "PageLogin.h"
#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/StelvaneProxy.h"
#include "tarnwick/stun/debug.h"

namespace {

struct Device {
  int id = 0;
  std::string name;
  std::string kind;  // how the scenario lets it be reached
};

// Device names by id, filled before the servers take requests.
std::map<int64_t, std::string> g_deviceNames;

// "cache" only when every byte came from the cache.
const char* sourceOf(const EvHTPRequest& r) {
  if (r.refused()) return "refused by the local server";
  if (!r.answeredFromCache()) return "device";
  return r.stretchFetched() ? "cache+device" : "cache";
}

// One line per exchange once it ended (done or cut, with its bytes), and
// progress lines for long transfers.
void printExchange(EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
  if (event == EvHTPRequest::ReplyEvent::kStarted) return;
  const long long bytes = static_cast<long long>(r.replyBytes());
  auto named = g_deviceNames.find(r.observedDevice());
  const std::string device =
      named != g_deviceNames.end() ? named->second : "device " + std::to_string(r.observedDevice());
  if (event == EvHTPRequest::ReplyEvent::kProgress) {
    printf("%s: %s %lld MiB sent so far\n", device.c_str(), r.observedPath().c_str(), bytes >> 20);
    fflush(stdout);
    return;
  }
  std::string action = r.observedAction();
  if (action.empty()) action = r.observedMethod() == RequestMethod::kGet ? "read" : "-";
  printf("%s: %s %s %s -> %u (%s), %s %lld bytes\n", device.c_str(), methodName(r.observedMethod()),
         r.observedPath().c_str(), action.c_str(), r.replyStatus(), sourceOf(r),
         r.replyComplete() ? "done," : "cut after", bytes);
  fflush(stdout);
}

bool readJson(const std::string& path, Json::Value* out) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string s = text.str();
  return in && reader->parse(s.data(), s.data() + s.size(), out, nullptr) && out->isObject();
}

bool isClass(const Json::Value& device, const char* deviceClass) {
  const Json::Value& desc = device["deviceDesc"];
  return desc.isObject() && desc["classDevice"].isString() && desc["classDevice"].asString() == deviceClass;
}

// The storage devices.
std::vector<Device> devicesOf(const Json::Value& scenario) {
  std::map<int, std::string> kinds;
  for (const Json::Value& g : scenario["gateways"]) {
    const std::string forward = g["_forward"].isString() ? g["_forward"].asString() : "public";
    std::string kind = "relay";
    if (forward == "public" || forward == "lan") kind = "forward";
    if (g["_relay"].isBool() && !g["_relay"].asBool() && g.isMember("_ice")) kind = "ICE";
    kinds[g["gatewayClientId"].asInt()] = kind;
  }
  std::vector<Device> devices;
  for (const Json::Value& d : scenario["devices"]) {
    if (!isClass(d, "nas")) continue;
    Device device;
    device.id = d["lanDeviceId"].asInt();
    device.name = d["name"].asString();
    device.kind = kinds[d["_gateway"].asInt()];
    devices.push_back(device);
  }
  return devices;
}

// Logs in through the page, then checks the local server of the first
// device reached by its forward; 0 when everything passed.
int selfCheck(DemoApp& app, const std::vector<Device>& devices, const std::string& user,
              const std::string& password, const DemoNetwork& net) {
  std::vector<std::string> rows;
  const Device* forwarded = nullptr;
  for (const Device& d : devices) {
    rows.push_back(d.name);
    if (forwarded == nullptr && d.kind == "forward") forwarded = &d;
  }
  std::string error;
  PageLogin page(app.app(), *app.renderer());
  const bool loggedIn = page.run(app.pageUrl(), user, password, rows, &error);
  printf("self-check: log in through the page, a row per device: %s%s\n", loggedIn ? "ok" : "FAILED: ",
         error.c_str());
  fflush(stdout);
  bool ok = loggedIn && forwarded != nullptr;
  // Forward and relay come within seconds; a loaded machine takes longer.
  ok = ok && platform::MainLoop::current()->runUntil([&] { return app.portOf(forwarded->id).has_value(); }, 60);
  if (loggedIn && !ok) printf("self-check: no device reached by its forward came up\n");
  ok = ok && checkLocalApi(forwarded->id, *app.portOf(forwarded->id), net);
  if (ok) {
    const bool switched = page.switchToTablet(&error);
    printf("self-check: the page's chrome switches to the iPad: %s%s\n", switched ? "ok" : "FAILED: ",
           switched ? "" : error.c_str());
    ok = switched && app.deviceKind() == "iPad";
  }
  printf("self-check %s\n", ok ? "passed" : "FAILED");
  fflush(stdout);
  return ok ? 0 : 1;
}

// The camera the camera application shows first on a fresh phone: the
// first of the service's list, which keeps the scenario's order; empty
// without cameras.
std::string firstCameraOf(const Json::Value& scenario) {
  for (const Json::Value& d : scenario["devices"])
    if (isClass(d, "camera")) return d["name"].asString();
  return "";
}

// Starts korvista-demo on the service with a sandbox in `work` and gives
// its page's address, which it prints once it serves.
bool startCameraPage(ChildProgram& camera, const std::string& serviceUrl, const std::string& work,
                     std::string* pageUrl, std::string* error) {
  const std::string output = work + "/camera-page.log";
  if (!camera.start(cameraDemoProgram(), {serviceUrl, work + "/camera-sandbox", "--log=" + work + "/camera-app.log"},
                    output, error))
    return false;
  const auto isPageLine = [](const std::string& line) { return line.rfind(kCameraPageLine, 0) == 0; };
  if (!camera.waitForLine(isPageLine, 60)) {
    *error = "the camera application's page did not start; see " + output;
    return false;
  }
  for (const std::string& line : camera.lines())
    if (isPageLine(line)) *pageUrl = line.substr(sizeof kCameraPageLine - 1);
  return true;
}

// Logs in through the camera page and waits for the first camera's picture
// to change; 0 when it did.
int checkCameraPage(const std::string& pageUrl, const std::string& user, const std::string& password,
                    const std::string& firstCamera) {
  std::string error;
  CameraPageCheck check;
  const bool ok = check.run(pageUrl, user, password, firstCamera, &error);
  printf("self-check: log in through the camera page, the picture of \"%s\" changes: %s%s\n", firstCamera.c_str(),
         ok ? "ok" : "FAILED: ", error.c_str());
  printf("self-check of the camera page %s\n", ok ? "passed" : "FAILED");
  fflush(stdout);
  return ok ? 0 : 1;
}

// Runs the main loop until Ctrl-C (or SIGTERM).
int serve(platform::MainLoop& loop, sigset_t stopSignals) {
  printf("Serving. Open the addresses above in a browser; the local servers take curl too, for example:\n"
         "  curl http://127.0.0.1:PORT/Disk1/Pictures/\n"
         "Ctrl-C stops.\n");
  fflush(stdout);
  runUntilStopped(loop, stopSignals);
  printf("Stopping; transfers still running are cut.\n");
  fflush(stdout);
  return 0;
}

const char kUsage[] =
    "usage: stelvane-demo [--self-check] [--verbose] [--scenario=FILE]\n"
    "  Starts the simulated home network of FILE (default: the demo's scenario)\n"
    "  and the storage and camera applications, each drawn in a browser page on\n"
    "  127.0.0.1; prints both pages' addresses, the account to log in with and\n"
    "  each storage device's local URL as it comes up, and serves until Ctrl-C.\n"
    "  --self-check  logs in through the storage page in headless Chromium,\n"
    "                waits for the device rows, then lists, reads, uploads and\n"
    "                reads back through a local server; logs in through the\n"
    "                camera page and waits for the first camera's picture to\n"
    "                change; exits 0 when every check passed.\n"
    "  --verbose     prints the application's log here too (it always goes to\n"
    "                the file named at the start).\n"
    "  --help        prints this and exits.\n";

}  // namespace

int main(int argc, char** argv) {
  bool checkOnly = false;
  bool verbose = false;
  std::string scenarioPath = demoScenarioFile();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--self-check") {
      checkOnly = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg.rfind("--scenario=", 0) == 0) {
      scenarioPath = arg.substr(11);
    } else if (arg == "--help" || arg == "-h") {
      printf("%s", kUsage);
      return 0;
    } else {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  const sigset_t stopSignals = blockStopSignals();

  Json::Value scenario;
  if (!readJson(scenarioPath, &scenario)) {
    fprintf(stderr, "stelvane-demo: cannot read %s\n", scenarioPath.c_str());
    return 2;
  }
  char pattern[] = "/tmp/stelvane-demo-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  // The folder goes with the demo however it ends; a killed demo cannot
  // remove it itself.
  DemoJanitor janitor;
  if (!janitor.start(work)) {
    fprintf(stderr, "stelvane-demo: cannot start the process that removes %s at the end\n", work.c_str());
    std::filesystem::remove_all(work);
    return 1;
  }
  // The application's diagnostics would drown the lines a person reads.
  const std::string appLog = work + "/app.log";
  if (!platform::Log::toFile(appLog, verbose)) {
    fprintf(stderr, "stelvane-demo: cannot write %s\n", appLog.c_str());
    std::filesystem::remove_all(work);
    return 1;
  }
  printf("The application's log: %s%s\n", appLog.c_str(), verbose ? " (and here)" : "");
  std::string error;
  std::vector<Device> devices = devicesOf(scenario);
  bool ok = true;
  for (const Device& d : devices) ok = ok && writeSamples(work + "/samples/" + std::to_string(d.id), d.id, &error);
  std::filesystem::copy_file(scenarioPath, work + "/scenario.json");

  DemoNetwork net;
  printf("Starting the simulated home network...\n");
  fflush(stdout);
  const std::string netLog = work + "/homenet.log";
  ok = ok && net.start(std::string(demoTestbedDir()) + "/testbed-homenet", work + "/scenario.json", work + "/net",
                       netLog, &error);
  janitor.watch(net.pid());
  if (!ok) {
    fprintf(stderr, "stelvane-demo: %s\n", error.c_str());
    std::filesystem::remove_all(work);
    return 1;
  }
  ChildProgram camera;
  std::string cameraPage;
  if (!startCameraPage(camera, net.serviceUrl(), work, &cameraPage, &error)) {
    fprintf(stderr, "stelvane-demo: %s\n", error.c_str());
    camera.stop();
    net.stop();
    std::filesystem::remove_all(work);
    return 1;
  }
  janitor.watch(camera.pid());
  for (const Device& d : devices) g_deviceNames[d.id] = d.name;
  StelvaneProxy::setRequestObserver(&printExchange);
  stun_debug_disable();  // the ICE library's diagnostics would drown the request lines
  const Json::Value& login = scenario["account"]["login"];
  const std::string user = login["username"].asString(), password = login["password"].asString();

  auto loop = platform::MainLoop::create();
  int status = 0;
  {
    // The self-check searches on loopback only, where no responder listens
    // on the SSDP port (tests' responders each take a port of their own):
    // nothing leaves the machine, and no device another program announces
    // offers itself over the login screen.
    if (checkOnly) BrennockLanDeviceDiscoverer::setMulticastInterfaceForTesting("127.0.0.1");
    DemoApp app;
    std::map<int, std::string> names(g_deviceNames.begin(), g_deviceNames.end());
    // The terms and licences pages come over HTTPS from the service's site.
    LaunchSettings settings = *LaunchSettings::forServiceRoot(net.serviceRoot());
    settings.termsSite = net.serviceSecureSite();
    settings.extraCaFile = net.serviceCaFile();
    if (!app.start("iPhone", settings, work, names, &error)) {
      fprintf(stderr, "stelvane-demo: %s\n", error.c_str());
      status = 1;
    } else {
      printf("The storage application (iPhone): %s\n", app.pageUrl().c_str());
      printf("The page's Tablet button switches to the iPad (a fresh launch).\n");
      printf("%s%s\n", kCameraPageLine, cameraPage.c_str());
      printf("Its log: %s/camera-app.log\n", work.c_str());
      printf("Log in as %s with the password %s (on both pages); storage devices print here as they come up:\n",
             user.c_str(), password.c_str());
      fflush(stdout);
      if (checkOnly) {
        status = selfCheck(app, devices, user, password, net);
        status = status || checkCameraPage(cameraPage, user, password, firstCameraOf(scenario));
      } else {
        status = serve(*loop, stopSignals);
      }
    }
    app.stop();
  }
  StelvaneProxy::setRequestObserver(nullptr);
  camera.stop();
  net.stop();
  std::filesystem::remove_all(work);
  return status;
}
