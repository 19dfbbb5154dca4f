#include "support/rtsp_camera.h"

#include <signal.h>

#include <json/json.h>

#include <memory>

namespace testsupport {

namespace {

const std::string& program() {
  static const std::string path = std::string(TESTBED_DIR) + "/testbed-rtspcam";
  return path;
}

// Made once into the build tree and kept: every test program and every
// later run reuses the files.
bool mediaFolder(std::string* folder, std::string* error) {
  static const std::string path = std::string(TESTBED_DIR) + "/rtspcam-media";
  static const std::string log = path + ".log";
  static const bool made = runCommand({program(), "--make-media=" + path}, log) == 0;
  *folder = path;
  if (!made) *error = "testbed-rtspcam could not make its media: " + readFile(log);
  return made;
}

}  // namespace

const char RtspCamera::kH264[] = "/h264";
const char RtspCamera::kH264Low[] = "/h264low";
const char RtspCamera::kMpeg4[] = "/mpeg4";
const char RtspCamera::kMpeg4Low[] = "/mpeg4low";
const char RtspCamera::kH264Pcmu[] = "/h264-pcmu";
const char RtspCamera::kH264Amr[] = "/h264-amr";

const std::vector<RtspMount>& RtspCamera::mounts() {
  static const std::vector<RtspMount> all = {
      {kH264, "h264", 640, 480, ""},           {kH264Low, "h264", 320, 240, ""},
      {kMpeg4, "mpeg4", 640, 480, ""},         {kMpeg4Low, "mpeg4", 320, 240, ""},
      {kH264Pcmu, "h264", 640, 480, "pcm_mulaw"}, {kH264Amr, "h264", 640, 480, "amr_nb"},
  };
  return all;
}

RtspCamera::~RtspCamera() {
  // A stopped process would not see the SIGTERM before the grace ran out.
  thaw();
  process_.stop();
}

bool RtspCamera::start(std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  std::string media;
  if (!mediaFolder(&media, &why)) return false;
  dir_ = std::make_unique<TempDir>();
  Json::Value config;
  config["port"] = 0;
  config["media"] = media;
  Json::StreamWriterBuilder writer;
  const std::string configPath = dir_->writeFile("rtspcam.json", Json::writeString(writer, config));
  const std::string portsPath = dir_->path() + "/rtspcam.ports";
  std::string ports;
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!process_.start({program(), "--config=" + configPath, "--ports-file=" + portsPath},
                      dir_->path() + "/rtspcam.log") ||
      !waitForFile(portsPath, &ports) || !reader->parse(ports.data(), ports.data() + ports.size(), &v, nullptr) ||
      !v["port"].isInt()) {
    why = "testbed-rtspcam did not start: " + process_.log();
    return false;
  }
  port_ = v["port"].asInt();
  return true;
}

std::string RtspCamera::url(const std::string& mount) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
}

bool RtspCamera::freeze() {
  if (!process_.running() || ::kill(process_.pid(), SIGSTOP) != 0) return false;
  frozen_ = true;
  return true;
}

bool RtspCamera::thaw() {
  if (!frozen_) return false;
  frozen_ = false;
  return ::kill(process_.pid(), SIGCONT) == 0;
}

bool RtspCamera::kill() {
  if (!process_.running() || ::kill(process_.pid(), SIGKILL) != 0) return false;
  frozen_ = false;
  process_.stop();
  return true;
}

}  // namespace testsupport
