// stelvane-demo: the storage client on the simulated home network.
//
//   stelvane-demo [--self-check] [--scenario=FILE]
//
// Writes sample files for the scenario's devices, starts the network with
// testbed-homenet (three gateways: one reached by its forward, one only
// through the relay, one only by ICE), then drives the storage client
// through its plain functions alone: settings, start, login to the
// simulated service, the device callbacks. It prints each device's local
// URL and a line per request its local server answers (device, method,
// path, action, status, where the bytes came from, done or cut with the
// byte count; progress of long transfers), and serves until Ctrl-C.
// --self-check instead lists "/", reads a file twice (the second time the
// device must see no request), uploads a file as the storage application
// does (GET create, POST writes, GET rename), checks the device's copy and
// reads it back, and exits non-zero on any mismatch.
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoNetwork.h"
#include "DemoSamples.h"
#include "LocalHttp.h"
#include "cache/Cache.h"
#include "cache/CacheWriter.h"
#include "cache/DBInterface.h"
#include "client/StelTesting.h"
#include "client/StelvaneClient.h"
#include "client/stel.h"
#include "proxy/EvHTPRequest.h"
#include "proxy/StelvaneProxy.h"
#include "tarnwick/stun/debug.h"

namespace {

struct Device {
  int id = 0;
  std::string name;
  std::string kind;  // how the scenario lets it be reached
  int port = 0;      // its local server, once reported
};

// What the callbacks report, read by the main thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  int loginStatus = -1;  // -1: not yet
  std::map<int, int> ports;
};
Reports g_reports;

void onLogin(int status, const char*) {
  std::lock_guard<std::mutex> lock(g_reports.mutex);
  g_reports.loginStatus = status;
  g_reports.changed.notify_all();
}

void onReady(int) {}

void onState(int state, LanDeviceInfo* device) {
  if (device == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    if (state == 1 && device->port != 0) g_reports.ports[device->id] = device->port;
    if (state != 1) g_reports.ports.erase(device->id);
    g_reports.changed.notify_all();
  }
  stelFreeLanDevice(device);
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(g_reports.mutex);
  return g_reports.changed.wait_for(lock, limit, pred);
}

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
    Device device;
    device.id = d["lanDeviceId"].asInt();
    device.name = d["name"].asString();
    device.kind = kinds[d["_gateway"].asInt()];
    devices.push_back(device);
  }
  return devices;
}

bool check(bool ok, const std::string& what) {
  printf("self-check: %s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
  fflush(stdout);
  return ok;
}

// True once the cache holds the whole entry at path (device path, not
// escaped), confirmed by the device, with its own exchanges over and its
// writer idle (bounded at 30 s).
bool cacheSettled(int deviceId, const std::string& path) {
  std::shared_ptr<StelvaneClient> client = stelCurrentClientForTesting();
  std::shared_ptr<Cache> cache = client ? client->getCache() : nullptr;
  if (!cache) return false;
  const auto settled = [&] {
    if (cache->queryCount() != 0 || cache->writer().queuedBytes() != 0) return false;
    DBInterface::RowPtr row = cache->database()->findFile(path, deviceId);
    return row && row->timestamp != 0 && row->size > 0 && row->cached_size == row->size;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!settled()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The checks against the device reached by its forward.
bool selfCheck(const Device& device, const DemoNetwork& net) {
  const std::string folder = net.deviceFolder(device.id);
  bool ok = true;
  LocalReply root = localRequest(device.port, "GET", "/");
  ok &= check(root.status == 200 && root.body.find("\"Disk1\"") != std::string::npos, "listing of /");

  LocalReply first = localRequest(device.port, "GET", kSampleNotesPath);
  ok &= check(first.status == 200 && first.body == kSampleNotesText, "first read of a file");
  // The cache stores what it forwarded on its writer thread and confirms it
  // with one "props": the second read is meant for the cache once both are
  // done, however long a loaded machine takes.
  ok &= check(cacheSettled(device.id, kSampleNotesDevicePath), "the cache stored the file");
  const int counted = net.deviceRequestCount(device.id);
  LocalReply second = localRequest(device.port, "GET", kSampleNotesPath);
  ok &= check(second.status == 200 && second.body == first.body, "second read gives the same bytes");
  const bool quiet = counted >= 0 && net.deviceRequestCount(device.id) == counted;
  ok &= check(quiet, "second read asked the device nothing");
  if (!quiet) printf("the device's log:\n%s", net.deviceLog(device.id).c_str());

  std::string upload;
  for (int i = 0; i < 150000; ++i) upload += static_cast<char>((i * 31 + i / 97) & 0xff);
  // As the storage application uploads: GET create, POST writes, GET rename.
  bool sent = localRequest(device.port, "GET", "/Disk1/Uploads/.demo.part?action=create").status == 200;
  for (std::size_t offset = 0; sent && offset < upload.size(); offset += 64000) {
    sent = localRequest(device.port, "POST",
                        "/Disk1/Uploads/.demo.part?action=write&flags=1&offset=" + std::to_string(offset),
                        upload.substr(offset, 64000))
               .status == 200;
  }
  LocalReply renamed = localRequest(device.port, "GET",
                                    "/Disk1/Uploads/.demo.part?action=rename&to=/Uploads/demo%20upload.bin&replace=1");
  sent = sent && renamed.status == 200 && renamed.body.find("200") != std::string::npos;
  ok &= check(sent, "upload through the local API");
  const bool arrived = fileBytes(folder + "/Disk1/Uploads/demo upload.bin") == upload &&
                       !std::filesystem::exists(folder + "/Disk1/Uploads/.demo.part");
  ok &= check(arrived, "the device holds the upload byte-exact");
  LocalReply back = localRequest(device.port, "GET", "/Disk1/Uploads/demo%20upload.bin");
  ok &= check(back.status == 200 && back.body == upload, "the upload reads back whole");
  return ok;
}

const char kUsage[] =
    "usage: stelvane-demo [--self-check] [--scenario=FILE]\n"
    "  Starts the simulated home network of FILE (default: the demo's scenario),\n"
    "  prints each storage device's local URL and serves until Ctrl-C.\n"
    "  --self-check  lists, reads, uploads and reads back through the local API\n"
    "                instead of serving; exits 0 when every check passed.\n"
    "  --help        prints this and exits.\n";

}  // namespace

int main(int argc, char** argv) {
  bool checkOnly = false;
  std::string scenarioPath = DEMO_SCENARIO;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--self-check") {
      checkOnly = true;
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
  // Ctrl-C is taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Json::Value scenario;
  if (!readJson(scenarioPath, &scenario)) {
    fprintf(stderr, "stelvane-demo: cannot read %s\n", scenarioPath.c_str());
    return 2;
  }
  char pattern[] = "/tmp/stelvane-demo-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string work = pattern;
  std::string error;
  std::vector<Device> devices = devicesOf(scenario);
  bool ok = true;
  for (const Device& d : devices) ok = ok && writeSamples(work + "/samples/" + std::to_string(d.id), d.id, &error);
  std::filesystem::copy_file(scenarioPath, work + "/scenario.json");
  std::filesystem::create_directories(work + "/cache");

  DemoNetwork net;
  printf("Starting the simulated home network...\n");
  fflush(stdout);
  const std::string netLog = work + "/homenet.log";
  ok = ok && net.start(TESTBED_DIR "/testbed-homenet", work + "/scenario.json", work + "/net", netLog, &error);
  if (!ok) {
    fprintf(stderr, "stelvane-demo: %s\n", error.c_str());
    std::filesystem::remove_all(work);
    return 1;
  }
  for (const Device& d : devices) g_deviceNames[d.id] = d.name;
  StelvaneProxy::setRequestObserver(&printExchange);
  stun_debug_disable();  // the ICE library's diagnostics would drown the request lines
  const Json::Value& login = scenario["account"]["login"];
  stelInit();
  stelSetServerUrl(net.serviceUrl().c_str());
  stelSetCacheDirectories((work + "/cache").c_str(), (work + "/cache.db").c_str());
  stelSetMaxCacheDiskSpace(int64_t(1) << 30);
  stelSetMaxMemory(int64_t(256) << 20);
  stelStart();
  printf("Cache: %s/cache (removed at exit)\n", work.c_str());
  stelSetConfigurationReadyCallback(&onReady);
  stelSetLanDeviceActiveCallback(&onState);
  stelLogin(login["username"].asCString(), login["password"].asCString(), 0, &onLogin);
  ok = waitFor([] { return g_reports.loginStatus >= 0; }, std::chrono::seconds(60)) && g_reports.loginStatus == 0;
  printf("Login as %s: %s\n", login["username"].asCString(), ok ? "done" : "FAILED");

  const Device* forwarded = nullptr;
  for (Device& d : devices) {
    // Forward and relay come within seconds; ICE gets longer.
    const auto limit = std::chrono::seconds(d.kind == "ICE" ? 45 : 60);
    if (ok && waitFor([&] { return g_reports.ports.count(d.id) > 0; }, limit)) {
      std::lock_guard<std::mutex> lock(g_reports.mutex);
      d.port = g_reports.ports[d.id];
      printf("  %-22s (device %d, gateway reached by %s): http://127.0.0.1:%d/\n", d.name.c_str(), d.id,
             d.kind.c_str(), d.port);
      if (d.kind == "forward") forwarded = &d;
    } else {
      printf("  %-22s (device %d, gateway reached only by %s): unreachable%s\n", d.name.c_str(), d.id,
             d.kind.c_str(), d.kind == "ICE" ? " - no ICE tunnel came up in this build" : "");
    }
  }
  fflush(stdout);

  int status = 0;
  if (checkOnly) {
    status = ok && forwarded != nullptr && selfCheck(*forwarded, net) ? 0 : 1;
    printf("self-check %s\n", status == 0 ? "passed" : "FAILED");
  } else if (ok) {
    printf("Serving. Browse with curl or a browser, for example:\n"
           "  curl http://127.0.0.1:%d/Disk1/Pictures/\n"
           "Ctrl-C stops.\n",
           forwarded != nullptr ? forwarded->port : 0);
    fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    printf("Stopping; transfers still running are cut.\n");
    fflush(stdout);
  } else {
    status = 1;
  }
  StelvaneProxy::setRequestObserver(nullptr);
  stelStop();
  stelTerminate();
  net.stop();
  std::filesystem::remove_all(work);
  return status;
}
