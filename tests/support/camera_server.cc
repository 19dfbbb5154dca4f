/*
 * Runs the testbed-camera program for a test and talks to it: start() hands it a JSON config file,
 * learns its two ports from a file it writes, and the later calls set knobs and read the log and
 * counters through the control port. The pictures are loaded from the build tree once per process,
 * so that a test can compare what it received with frame(). Other functions edit JSON only,
 * turning camera records and home network scenarios into what a client or HomeNet is given.
 * start() or attach() has to come before the calls that use a port, as both ports are -1 until
 * then.
 */
#include "support/camera_server.h"

#include <json/json.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "../../testbed/camera/jpeg_sent_stamp.h"
#include "../../testbed/camera/jpeg_thumbnail.h"
#include "support/json_text.h"

namespace testsupport {

namespace {

const size_t kFrames = 100;

struct Frames {
  std::vector<std::string> high, low;
};

// Files are numbered from 001, so index 0 is 001.jpg and index 99 is 100.jpg. A picture that reads
// as empty fails the whole set and leaves the earlier ones in *out, which frames() then clears.
bool readFrames(const std::string& folder, std::vector<std::string>* out) {
  for (size_t i = 1; i <= kFrames; i++) {
    char name[16];
    snprintf(name, sizeof name, "/%03zu.jpg", i);
    out->push_back(readFile(folder + name));
    if (out->back().empty()) return false;
  }
  return true;
}

// The build made them (the camera-frames target); a tree built target by
// target lacks them, and the first program that needs them has the camera
// make them then.
std::string builtFrames() { return std::string(TESTBED_DIR) + "/camera-frames"; }

// The static initialiser runs once, even with several threads asking. A failure is remembered as
// well: both lists stay empty for the rest of the process and nothing is tried again.
const Frames& frames() {
  static Frames* made = [] {
    static Frames f;
    const std::string folder = builtFrames();
    struct stat info;
    // Only a missing "high" folder makes the camera program run; when it is there, the command is
    // skipped and both resolutions are read straight away. Either list failing empties both, so a
    // test never sees one resolution without the other.
    if ((stat((folder + "/high").c_str(), &info) != 0 &&
         runCommand({std::string(TESTBED_DIR) + "/testbed-camera", "--make-frames=" + folder}) != 0) ||
        !readFrames(folder + "/high", &f.high) || !readFrames(folder + "/low", &f.low)) {
      f.high.clear();
      f.low.clear();
    }
    return &f;
  }();
  return *made;
}

// Writes every knob, defaults included, under its member's name. To change one knob and keep the
// rest, pass a CameraKnobs that still holds the other values. A new member needs a line here, or
// the camera never hears of it.
Json::Value knobsJson(const CameraKnobs& k) {
  Json::Value v;
  v["auth"] = k.auth;
  v["boundary"] = k.boundary;
  v["boundaryDashes"] = k.boundaryDashes;
  v["boundaryQuoted"] = k.boundaryQuoted;
  v["boundaryParams"] = k.boundaryParams;
  v["preamble"] = k.preamble;
  v["crlfBeforeBoundary"] = k.crlfBeforeBoundary;
  v["headerCase"] = k.headerCase;
  v["contentLength"] = k.contentLength;
  v["partContentType"] = k.partContentType;
  v["chunked"] = k.chunked;
  v["writeSize"] = k.writeSize;
  v["partsPerWrite"] = k.partsPerWrite;
  v["rate"] = k.rate;
  v["stallAfter"] = k.stallAfter;
  v["closeAfter"] = k.closeAfter;
  v["streamStatus"] = k.streamStatus;
  v["stampSent"] = k.stampSent;
  v["snapshot"] = k.snapshot;
  v["snapshotDelayMs"] = k.snapshotDelayMs;
  v["snapshotCloseDelimited"] = k.snapshotCloseDelimited;
  v["tunnelContentType"] = k.tunnelContentType;
  return v;
}

}  // namespace

const char CameraServer::kViewerUser[] = "viewer";
const char CameraServer::kViewerPass[] = "viewer-secret";
// The viewer account is spelled out again here and has to agree with kViewerUser and kViewerPass,
// which rtspOverHttpRecord() gives to the client.
const char CameraServer::kRecord[] = R"({
  "viewerUser": "viewer", "viewerPass": "viewer-secret", "connCheckUrl": "/check",
  "videoEncoding": "MJPEG",
  "videoStreamParams": {
    "path": "/video.mjpg", "pathLow": "/video.mjpg?size=low",
    "snapshotPath": "snapshot.jpg", "snapshotPathLow": "/snapshot.jpg?size=low",
    "resolution": "640x480", "resolutionLow": "320x240",
    "controlParams": {"panLeft": "/ptz?move=left", "panRight": "/ptz?move=right", "panUp": "/ptz?move=up",
                      "panDown": "/ptz?move=down", "panCenter": "/ptz?move=home", "zoomIn": "/zoom?step=1",
                      "zoomOut": "/zoom?step=-1"}}})";

size_t CameraServer::frameCount() { return frames().high.size(); }

std::string CameraServer::frame(bool low, uint64_t index) {
  const std::vector<std::string>& f = low ? frames().low : frames().high;
  // With 100 pictures, index 250 gives element 50, the file 051.jpg. The check for an empty list
  // also keeps the modulo from dividing by zero.
  return f.empty() ? "" : f[index % f.size()];
}

std::string CameraServer::thumbnailSnapshot(uint64_t index) {
  return camera::withThumbnail(frame(false, index), frame(true, index));
}

std::optional<int64_t> CameraServer::sentStamp(const std::string& picture) { return camera::sentStampOf(picture); }

std::string CameraServer::framesFolder() {
  // Called for its effect: it makes the folder if needed. The path is returned even if that
  // failed; frameCount() being 0 tells.
  frames();
  return builtFrames();
}

Json::Value CameraServer::rtspOverHttpRecord(Json::Value record, int port, const std::string& mount) {
  Json::Value v = clientRecord(std::move(record), port, kViewerUser, kViewerPass);
  // Drops the leading slash, so "/h264-amr" becomes "h264-amr". The mount must not be empty, or
  // substr throws.
  v["videoStreamParams"]["pathLowRTSPOverHTTPGET"] = mount.substr(1);
  return v;
}

Json::Value CameraServer::clientRecord(Json::Value record, int port, const std::string& viewerUser,
                                       const std::string& viewerPass) {
  record["ipAddress"] = "127.0.0.1";
  record["port"] = port;
  for (const auto& p : {std::make_pair("viewer_user", viewerUser), std::make_pair("viewer_pass", viewerPass)}) {
    Json::Value param;
    param["name"] = p.first;
    param["value"] = p.second;
    // append() makes an array of a member that is absent and adds to one that exists, so
    // parameters already in the record stay.
    record["lanDeviceParams"].append(param);
  }
  return record;
}

std::string CameraServer::homenetScenario(uint32_t camera, Json::Value* cameraDevice) {
  const std::string file = HomeNet::scenarioFile("camera");
  Json::Value scenario;
  if (!parseJson(readFile(file), &scenario)) return "";
  const std::string dir = file.substr(0, file.rfind('/'));
  for (Json::Value& d : scenario["devices"]) {
    if (d["lanDeviceId"].asUInt() == camera) {
      d["_frames"] = framesFolder();
      if (cameraDevice) *cameraDevice = d;
    }
    const Json::Value& folder = d["_folder"];
    // A relative folder counts from the scenario file's own folder. The result leaves here as
    // text, without that location, so "x" has to become dir + "/x" now; an absolute path stays as
    // it is.
    if (folder.isString() && folder.asString().compare(0, 1, "/") != 0) d["_folder"] = dir + "/" + folder.asString();
  }
  return writeJson(scenario);
}

// Rebuilds the device list in its old order, with the copies standing where the camera's entry
// stood. `copies` may append several entries or none, and is not called when no device has that
// id. `adjust` runs last and so sees the new list.
std::string CameraServer::homenetScenarioWithCopies(
    uint32_t camera, const std::function<void(const Json::Value& cameraDevice, Json::Value* devices)>& copies,
    bool keepOthers, const std::function<void(Json::Value* scenario)>& adjust) {
  Json::Value scenario;
  // An unreadable scenario arrives here as empty text, which does not parse, so the empty result
  // is passed on.
  if (!parseJson(homenetScenario(camera), &scenario)) return "";
  Json::Value devices(Json::arrayValue);
  for (const Json::Value& d : scenario["devices"]) {
    if (d["lanDeviceId"].asUInt() == camera) {
      copies(d, &devices);
    } else if (keepOthers) {
      devices.append(d);
    }
  }
  scenario["devices"] = devices;
  if (adjust) adjust(&scenario);
  return writeJson(scenario);
}

bool CameraServer::start(const std::string& recordJson, const CameraKnobs& knobs, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  Json::Value config;
  if (!parseJson(recordJson, &config) || !config.isObject()) {
    why = "the record is no JSON object";
    return false;
  }
  if (frameCount() == 0) {
    why = "ffmpeg could not make the pictures";
    return false;
  }
  // dir_ is declared before process_ and so destroyed after it: the folder with the config and log
  // outlives the process object.
  dir_ = std::make_unique<TempDir>();
  // These members replace any of the same name in the record. Port 0 leaves the choice of a free
  // port to the system, which is why the real one has to be read back below.
  config["id"] = 1;
  config["port"] = 0;
  config["frames"] = framesFolder();
  config["knobs"] = knobsJson(knobs);
  const std::string configPath = dir_->writeFile("camera.json", writeJson(config));
  const std::string portsPath = dir_->path() + "/camera.ports";
  std::string ports;
  Json::Value v;
  // The steps depend on each other from left to right: only a started program writes the ports
  // file, and both ports must be integers before attach() uses them. Any failure is reported with
  // the program's log.
  if (!process_.start({std::string(TESTBED_DIR) + "/testbed-camera", "--config=" + configPath,
                       "--ports-file=" + portsPath},
                      dir_->path() + "/camera.log") ||
      !waitForFile(portsPath, &ports) || !parseJson(ports, &v) || !v["port"].isInt() || !v["control"].isInt()) {
    why = "testbed-camera did not start: " + process_.log();
    return false;
  }
  attach(v["port"].asInt(), v["control"].asInt());
  return true;
}

// Only notes the ports. process_ is left alone, so a camera launched elsewhere is not run by this
// object.
void CameraServer::attach(int port, int control) {
  port_ = port;
  control_ = control;
}

std::string CameraServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

bool CameraServer::setKnobs(const CameraKnobs& knobs) const {
  return HomeNet::control(control_, "POST", "/knobs", writeJson(knobsJson(knobs))) == 200;
}

std::vector<HomeNetRequest> CameraServer::requests() const { return HomeNet::readLog(control_); }

std::vector<HomeNetRequest> CameraServer::requestsFor(const std::string& target) const {
  std::vector<HomeNetRequest> found;
  for (const HomeNetRequest& r : requests()) {
    // The whole target is compared, query included: "/snapshot.jpg" does not find
    // "/snapshot.jpg?size=low".
    if (r.target == target) found.push_back(r);
  }
  return found;
}

bool CameraServer::clearLog() const { return HomeNet::control(control_, "POST", "/log/clear", "") == 200; }

bool CameraServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  return HomeNet::waitFor([this] { return requests(); },
                          [count](const std::vector<HomeNetRequest>& log) { return log.size() >= count; },
                          timeout);
}

// Asks the camera for all its counters and picks one. A failed request, an unreadable answer and
// an unknown name all give -1; a negative value is refused too, so it cannot pass for a count.
int CameraServer::stat(const char* name) const {
  std::string text;
  Json::Value v;
  if (HomeNet::control(control_, "GET", "/stats", "", &text) != 200 || !parseJson(text, &v) || !v[name].isUInt())
    return -1;
  return static_cast<int>(v[name].asUInt());
}

int CameraServer::snapshots(bool low) const { return stat(low ? "snapshotsLow" : "snapshots"); }

int CameraServer::openConnections() const { return stat("open"); }

int CameraServer::rtspSessions() const { return stat("tunnels"); }

bool CameraServer::resetStats() const { return HomeNet::control(control_, "POST", "/stats/reset", "") == 200; }

}  // namespace testsupport
