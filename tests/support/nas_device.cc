/*
 * Gives tests a handle on one simulated device: they place files in its folder, read them back,
 * and inspect or steer the running device. Methods that need the device look it up in the HomeNet
 * by id, so the HomeNet must outlive the NasDevice. The file methods work directly on the disk and
 * leave no entry in the request log. Knobs, log clearing and connection counts go through
 * HomeNet::control, where a status other than 200 counts as failure.
 */
#include "support/nas_device.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/json_text.h"

namespace testsupport {

namespace {

// Tells an absent header from an empty one: a header sent with no value yields an empty string,
// not "-".
std::string orDash(const HomeNetRequest& request, const std::string& name) {
  return request.headerCount(name) > 0 ? request.header(name) : "-";
}

// The error of create_directories is not looked at, because a missing parent makes the open fail
// and the stream then converts to false. An existing file is replaced.
bool writeWhole(const std::string& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int NasDevice::port() const { return net_.device(id_).port; }

std::string NasDevice::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + target;
}

std::string NasDevice::folder() const { return net_.device(id_).folder; }

// Plain concatenation, so devicePath must begin with "/".
std::string NasDevice::pathOf(const std::string& devicePath) const { return folder() + devicePath; }

bool NasDevice::putFile(const std::string& devicePath, const std::string& bytes) const {
  // Without the check for an empty folder, "/Disk1/a" would be written below the root of the
  // host's own file system.
  return !folder().empty() && writeWhole(pathOf(devicePath), bytes);
}

bool NasDevice::putThumbnail(const std::string& devicePath, const std::string& bytes) const {
  // The thumbnail tree mirrors the device paths: "/Disk1/a.jpg" is stored at
  // <folder>/.thumbnails/Disk1/a.jpg.
  return !folder().empty() && writeWhole(folder() + "/.thumbnails" + devicePath, bytes);
}

bool NasDevice::readFile(const std::string& devicePath, std::string* bytes) const {
  std::ifstream in(pathOf(devicePath), std::ios::binary);
  // On failure *bytes keeps its old value. An empty file is a success and yields an empty string.
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

std::vector<HomeNetRequest> NasDevice::requests() const { return net_.deviceRequests(id_); }

std::string NasDevice::logLine(const HomeNetRequest& r) {
  return r.method + " " + r.target + "\trange: " + orDash(r, "Range") + "\tcookie: " + orDash(r, "Cookie") +
         "\tconnection: " + orDash(r, "Connection") + "\texpect: " + orDash(r, "Expect") +
         "\thosts: " + std::to_string(r.headerCount("Host")) + "\tstatus: " + std::to_string(r.status);
}

std::vector<std::string> NasDevice::logLines() const {
  std::vector<std::string> lines;
  for (const HomeNetRequest& r : requests()) lines.push_back(logLine(r));
  return lines;
}

bool NasDevice::clearLog() const {
  return HomeNet::control(net_.device(id_).control, "POST", "/log/clear", "") == 200;
}

bool NasDevice::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  // Fetches the log anew for each poll; more requests than count also satisfy it.
  return HomeNet::waitFor([this] { return requests(); },
                          [count](const std::vector<HomeNetRequest>& log) { return log.size() >= count; },
                          timeout);
}

bool NasDevice::setKnobs(const NasDeviceKnobs& knobs) const {
  Json::Value v;
  v["faultPath"] = knobs.faultPath;
  v["chunked"] = knobs.chunked;
  v["closeBeforeStatus"] = knobs.closeBeforeStatus;
  v["closeMidBody"] = knobs.closeMidBody;
  v["contentRangeCookie"] = knobs.contentRangeCookie;
  v["mtOffset"] = Json::Int64(knobs.mtOffset);
  v["propsWithoutMt"] = knobs.propsWithoutMt;
  v["rangeAnswer"] = knobs.rangeAnswer;
  // Set explicitly so that an empty map is sent as {} and the key is present even without canned
  // answers.
  v["replies"] = Json::Value(Json::objectValue);
  for (const auto& r : knobs.replies) {
    Json::Value& reply = v["replies"][r.first];
    reply["status"] = r.second.status;
    reply["body"] = r.second.body;
    reply["contentType"] = r.second.contentType;
  }
  return HomeNet::control(net_.device(id_).control, "POST", "/knobs", writeJson(v)) == 200;
}

int NasDevice::openConnections() const {
  std::string text;
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The order matters: the text is parsed only after a 200, and "open" is read only after a
  // successful parse. A missing "open" is null, fails isUInt() and gives -1.
  if (HomeNet::control(net_.device(id_).control, "GET", "/stats", "", &text) != 200 ||
      !reader->parse(text.data(), text.data() + text.size(), &v, nullptr) || !v["open"].isUInt())
    return -1;
  return static_cast<int>(v["open"].asUInt());
}

}  // namespace testsupport
