/*
 * Runs testbed-rtspcam as a child process and learns its port from a file the child writes.
 * start() has the media made, writes a config into a temporary folder, launches the program and
 * waits for that file. freeze(), thaw() and kill() act on the child by signals, and frozen_
 * remembers a stop not yet undone, which the destructor needs to end the child promptly. The mount
 * lists are filtered once from a single table.
 */
#include "support/rtsp_camera.h"

#include <signal.h>
#include <sys/wait.h>

#include <json/json.h>

#include <cctype>
#include <memory>

#include "support/tree_paths.h"

namespace testsupport {

namespace {

const std::string& program() {
  static const std::string path = std::string(testsupport::testbedDir()) + "/testbed-rtspcam";
  return path;
}

// Made once into the build tree and kept (the build makes them, the
// rtspcam-media target): every test program and every later run reuses the
// files.
bool mediaFolder(std::string* folder, std::string* error) {
  static const std::string path = std::string(testsupport::testbedDir()) + "/rtspcam-media";
  static const std::string log = path + ".log";
  // Runs once per test program, on the first call, and a failure is remembered as well: later
  // calls report the same log without trying again.
  static const bool made = runCommand({program(), "--make-media=" + path}, log) == 0;
  *folder = path;
  if (!made) *error = "testbed-rtspcam could not make its media: " + readFile(log);
  return made;
}

}  // namespace

std::string mountTestName(const RtspMount& mount) {
  std::string name;
  for (char c : mount.path)
    if (isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

void PrintTo(const RtspMount& mount, std::ostream* os) { *os << mount.path; }

const char RtspCamera::kH264[] = "/h264";
const char RtspCamera::kH264Low[] = "/h264low";
const char RtspCamera::kMpeg4[] = "/mpeg4";
const char RtspCamera::kMpeg4Low[] = "/mpeg4low";
const char RtspCamera::kH264Pcmu[] = "/h264-pcmu";
const char RtspCamera::kH264Amr[] = "/h264-amr";
const char RtspCamera::kMpeg4Pcma[] = "/mpeg4-pcma";
const char RtspCamera::kMpeg4Amr[] = "/mpeg4-amr";
const char RtspCamera::kAmr[] = "/amr";

namespace {

// Both public lists come from this table, so a new mount is added here alone. An empty video or
// audio name means the stream is absent, and its size or rate is then 0. The nine rows give eight
// mounts with video and five with audio.
const std::vector<RtspMount>& allMounts() {
  static const std::vector<RtspMount> all = {
      {RtspCamera::kH264, "h264", 640, 480, "", 0},
      {RtspCamera::kH264Low, "h264", 320, 240, "", 0},
      {RtspCamera::kMpeg4, "mpeg4", 640, 480, "", 0},
      {RtspCamera::kMpeg4Low, "mpeg4", 320, 240, "", 0},
      {RtspCamera::kH264Pcmu, "h264", 640, 480, "pcm_mulaw", 8000},
      {RtspCamera::kH264Amr, "h264", 640, 480, "amr_nb", 8000},
      {RtspCamera::kMpeg4Pcma, "mpeg4", 640, 480, "pcm_alaw", 8000},
      {RtspCamera::kMpeg4Amr, "mpeg4", 640, 480, "amr_nb", 8000},
      {RtspCamera::kAmr, "", 0, 0, "amr_nb", 8000},
  };
  return all;
}

std::vector<RtspMount> mountsWhere(bool (*keep)(const RtspMount&)) {
  std::vector<RtspMount> some;
  for (const RtspMount& m : allMounts())
    if (keep(m)) some.push_back(m);
  return some;
}

}  // namespace

const std::vector<RtspMount>& RtspCamera::mounts() {
  static const std::vector<RtspMount> withVideo = mountsWhere([](const RtspMount& m) { return !m.video.empty(); });
  return withVideo;
}

const std::vector<RtspMount>& RtspCamera::audioMounts() {
  static const std::vector<RtspMount> withAudio = mountsWhere([](const RtspMount& m) { return !m.audio.empty(); });
  return withAudio;
}

RtspCamera::~RtspCamera() {
  // A stopped process would not see the SIGTERM before the grace ran out.
  thaw();
  process_.stop();
}

bool RtspCamera::start(std::string* error) {
  std::string ignored;
  // Lets the code below write its reason without asking each time whether the caller wants it.
  std::string& why = error ? *error : ignored;
  std::string media;
  if (!mediaFolder(&media, &why)) return false;
  dir_ = std::make_unique<TempDir>();
  Json::Value config;
  // Port 0 leaves the choice to the program, so cameras of parallel tests do not collide; the real
  // port comes back through the ports file.
  config["port"] = 0;
  config["media"] = media;
  Json::StreamWriterBuilder writer;
  const std::string configPath = dir_->writeFile("rtspcam.json", Json::writeString(writer, config));
  const std::string portsPath = dir_->path() + "/rtspcam.ports";
  std::string ports;
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The order counts: the file is awaited only if the process was launched, and parsed only once
  // it has arrived. On failure port_ keeps its former value.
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
  // Set as soon as the signal is sent, so the destructor still resumes the child if the wait below
  // fails.
  frozen_ = true;
  // The signal arrives later: every thread has stopped only once the
  // parent is told.
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child too, not just for one that ended;
  // WIFSTOPPED tells them apart, so a child that died instead gives false.
  return waitpid(process_.pid(), &status, WUNTRACED) == process_.pid() && WIFSTOPPED(status);
}

// False also when no freeze is pending, so a second thaw() sends nothing.
bool RtspCamera::thaw() {
  if (!frozen_) return false;
  frozen_ = false;
  return ::kill(process_.pid(), SIGCONT) == 0;
}

// SIGKILL ends a stopped process too, so no thaw() is needed first. Clearing frozen_ keeps the
// destructor from sending SIGCONT to a pid that is gone.
bool RtspCamera::kill() {
  if (!process_.running() || ::kill(process_.pid(), SIGKILL) != 0) return false;
  frozen_ = false;
  process_.stop();
  return true;
}

}  // namespace testsupport
