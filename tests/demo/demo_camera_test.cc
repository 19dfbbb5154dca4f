// The camera application's page in the demo: a program of its own that the
// demo starts once the network is up and that never outlives the demo, and
// the demo's network running the camera that streams H.264 with sound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_process.h"
#include "support/eventually.h"
#include "support/http_probe.h"

namespace {

using demotest::DemoProcess;

constexpr const char* kCameraProgram = "korvista-demo";

// The camera program among the demo's descendants; -1 when none runs.
pid_t cameraProgramOf(pid_t demo) {
  for (pid_t pid : demotest::descendantsOf(demo))
    if (demotest::commandOf(pid) == kCameraProgram) return pid;
  return -1;
}

// One RTSP request on a fresh connection and its whole answer (head and
// the body its Content-Length announces); empty when none came within the
// bound.
std::string rtspExchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    if (fd >= 0) close(fd);
    return answer;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::size_t head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t length = 0;
      const std::size_t field = answer.find("Content-Length:");
      if (field != std::string::npos && field < head) length = std::stoul(answer.substr(field + 15));
      if (answer.size() >= head + 4 + length) break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

// How a demo run ends: Ctrl-C in its terminal (SIGINT to its whole process
// group), SIGTERM to the demo alone, or a kill of the demo alone, which
// leaves the camera program only its parent-death signal.
struct DemoEnding {
  const char* name;
  int signal;
  bool wholeGroup;
};
void PrintTo(const DemoEnding& e, std::ostream* os) { *os << e.name; }

class DemoCameraEndTest : public ::testing::TestWithParam<DemoEnding> {
 protected:
  void TearDown() override { DemoProcess::stopAdopting(); }
};

TEST_P(DemoCameraEndTest, TheCameraPageServesUntilTheDemoEndsAndEndsWithIt) {
  DemoProcess demo;
  ASSERT_TRUE(demo.start());
  ASSERT_TRUE(demo.waitForText("Serving.")) << demo.screen();
  const std::string page = demo.firstMatch(R"(The camera application \(iPhone\): (http://127\.0\.0\.1:\d+/\?t=\S+))");
  ASSERT_FALSE(page.empty()) << demo.screen();
  EXPECT_NE(demo.screen().find("Log in as demo@example.org with the password demo"), std::string::npos)
      << demo.screen();
  testsupport::TempDir scratch;
  std::string body;
  EXPECT_EQ(testsupport::runCurl(scratch, {"--fail", page}, &body), 0) << body;
  const pid_t camera = cameraProgramOf(demo.pid());
  ASSERT_GT(camera, 0) << "no " << kCameraProgram << " below the demo";
  const std::set<pid_t> started = demotest::descendantsOf(demo.pid());

  const int status = demo.end(GetParam().signal, GetParam().wholeGroup);
  if (GetParam().signal != SIGKILL) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << demo.screen();
  }
  EXPECT_TRUE(testsupport::eventually([&] { return !demotest::alive(camera); }))
      << kCameraProgram << " outlived the demo";
  EXPECT_TRUE(testsupport::eventually([&] { return demotest::allEnded(started); }));
  const std::string left = demotest::killLeft(started);
  EXPECT_TRUE(left.empty()) << "left after the demo:" << left;
}

INSTANTIATE_TEST_SUITE_P(Endings, DemoCameraEndTest,
                         ::testing::Values(DemoEnding{"CtrlC", SIGINT, true}, DemoEnding{"Terminated", SIGTERM, false},
                                           DemoEnding{"Killed", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<DemoEnding>& info) { return info.param.name; });

// What the demo's network published of `kind` ("homenet <kind> {...}" in
// its launcher's log), the last such line; null when none.
Json::Value publishedOf(const std::string& work, const std::string& kind) {
  Json::Value found;
  const std::string prefix = "homenet " + kind + " ";
  std::istringstream log(testsupport::readFile(work + "/homenet.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream text(line.substr(prefix.size()));
    Json::parseFromStream(Json::CharReaderBuilder(), text, &found, nullptr);
  }
  return found;
}

class DemoCameraNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(demo_.start());
    ASSERT_TRUE(demo_.waitForText("Serving.")) << demo_.screen();
    work_ = std::filesystem::path(demo_.firstMatch(R"(The application's log: (\S+))")).parent_path();
    ASSERT_FALSE(work_.empty()) << demo_.screen();
  }
  void TearDown() override {
    demo_.end(SIGINT, true);
    DemoProcess::stopAdopting();
  }

  DemoProcess demo_;
  std::string work_;
};

// The camera reached by ICE streams H.264 with sound: its RTSP server runs
// in the demo's network and describes both.
TEST_F(DemoCameraNetworkTest, TheNetworkRunsTheH264CameraWithSound) {
  const int port = publishedOf(work_, "rtsp")["port"].asInt();
  ASSERT_GT(port, 0) << "no RTSP server in the network:\n" << testsupport::readFile(work_ + "/homenet.log");
  const std::string sdp = rtspExchange(port, "DESCRIBE rtsp://127.0.0.1:" + std::to_string(port) +
                                                 "/h264-pcmu RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
  EXPECT_EQ(sdp.rfind("RTSP/1.0 200", 0), 0u) << sdp;
  EXPECT_NE(sdp.find("m=video"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("H264/90000"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("PCMU/8000"), std::string::npos) << sdp;
}

// What the camera page gets from the service for the demo's account: the
// cameras alone (the storage devices are the storage page's), settings for
// each, one account message, and events whose pictures are JPEG and whose
// clip is an MP4.
TEST_F(DemoCameraNetworkTest, TheServiceAnswersTheCameraApplicationsData) {
  const int port = publishedOf(work_, "service")["port"].asInt();
  ASSERT_GT(port, 0) << testsupport::readFile(work_ + "/homenet.log");
  const std::string app = "http://127.0.0.1:" + std::to_string(port) + "/app";
  testsupport::TempDir scratch;
  std::string out;
  // The application logs in and sends the session it was given as its cookie.
  ASSERT_EQ(testsupport::runCurl(scratch, {"--fail", "-H", "Content-Type: application/json", "--data",
                                           R"({"username":"demo@example.org","password":"demo"})",
                                           app + "/kv/user/authenticate"},
                                 &out),
            0)
      << out;
  Json::Value login;
  std::istringstream loginText(out);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), loginText, &login, nullptr)) << out;
  const std::string jar = "JSESSIONID=" + login["sessionId"].asString();
  const auto get = [&](const std::string& path, Json::Value* reply) {
    std::string text;
    std::istringstream in;
    const bool ok = testsupport::runCurl(scratch, {"--fail", "-b", jar, app + path}, &text) == 0;
    in.str(text);
    const bool parsed = ok && Json::parseFromStream(Json::CharReaderBuilder(), in, reply, nullptr);
    if (!parsed) ADD_FAILURE() << path << ": " << text;
    return parsed;
  };

  Json::Value list;
  ASSERT_TRUE(get("/kv/ld", &list));
  std::vector<std::string> names;
  std::vector<unsigned> ids;
  for (const Json::Value& d : list["devices"]) {
    names.push_back(d["name"].asString());
    ids.push_back(d["lanDeviceId"].asUInt());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Front door", "Garden", "Cabin porch", "Friend's driveway",
                                             "Shed camera (off line)"}));
  for (unsigned id : ids) {
    Json::Value settings;
    get("/kv/ld/" + std::to_string(id) + "/settings", &settings);
    EXPECT_FALSE(settings["settings"]["lanDeviceParams"].empty()) << id << ": " << settings;
  }
  Json::Value messages;
  ASSERT_TRUE(get("/kv/messages", &messages));
  EXPECT_EQ(messages.size(), 1u) << messages;

  Json::Value events;
  ASSERT_TRUE(get("/kv/event", &events));
  ASSERT_TRUE(events.isArray() && !events.empty()) << events;
  bool clipped = false;
  for (const Json::Value& e : events) {
    const std::string id = e["eventId"].asString();
    const std::string picture = scratch.path() + "/" + id + ".jpg";
    ASSERT_EQ(testsupport::runCurl(scratch, {"--fail", "-b", jar, "-o", picture, app + "/event/image?eventId=" + id},
                                   &out),
              0)
        << out;
    EXPECT_EQ(testsupport::readFile(picture).substr(0, 2), "\xff\xd8") << "event " << id;
    if (e["video_size"].asInt() == 0 || clipped) continue;
    clipped = true;
    const std::string clip = scratch.path() + "/" + id + ".mp4";
    ASSERT_EQ(testsupport::runCurl(scratch, {"--fail", "-b", jar, "-o", clip, app + "/event/video?eventId=" + id},
                                   &out),
              0)
        << out;
    EXPECT_EQ(testsupport::readFile(clip).substr(4, 4), "ftyp") << "event " << id;
  }
  EXPECT_TRUE(clipped) << "no event with a clip: " << events;
}

}  // namespace
