// testbed-camera: a network camera on loopback (camera_server.h).
//
//   testbed-camera --config=FILE --ports-file=FILE
//   testbed-camera --make-frames=FOLDER     makes the pictures and ends
//
// The configuration is a JSON object: "id", "port" (0: picked), "frames":
// the folder of the pictures (frame_store.h; made when missing), the
// camera's record members
// "videoStreamParams" (paths, "controlParams" and "rtspPort", where RTSP
// over HTTP goes), "connCheckUrl",
// "viewerUser" and "viewerPass", and "knobs", the first knobs
// (camera_knobs.h). Once it listens it writes {"id", "port", "control"} to
// the ports file (whole, by rename) and prints it. The control listener
// takes knobs, gives the request log, and its stats count the open
// connections, the snapshots served and the RTSP over HTTP sessions
// ({"open", "snapshots", "snapshotsLow", "tunnels"}; a reset restarts the
// snapshot pictures at index 0).
// SIGTERM or SIGINT ends it.
#include <cstdio>
#include <string>

#include "camera_server.h"
#include "control_server.h"
#include "event_base.h"
#include "program.h"

namespace {

std::string textOf(const Json::Value& v, const char* name) { return v[name].isString() ? v[name].asString() : ""; }

}  // namespace

int main(int argc, char** argv) {
  const std::string make = "--make-frames=";
  if (argc == 2 && std::string(argv[1]).rfind(make, 0) == 0) {
    std::string error;
    if (camera::FrameStore::make(argv[1] + make.size(), &error)) return 0;
    fprintf(stderr, "testbed-camera: %s\n", error.c_str());
    return 1;
  }
  testbed::ProgramArgs args;
  std::string error;
  Json::Value config;
  camera::FrameStore frames;
  camera::CameraKnobs knobs;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &config, &error) ||
      !frames.load(textOf(config, "frames"), &error) ||
      (config.isMember("knobs") && !camera::CameraKnobs::fromJson(config["knobs"], &knobs, &error))) {
    fprintf(stderr, "testbed-camera: %s\n", error.c_str());
    return 2;
  }
  int wanted = config["port"].isInt() ? config["port"].asInt() : 0;
  event_base* base = testbed::newPreciseEventBase();
  int status = 1;
  if (base) {
    camera::CameraServer server(base, camera::CameraPaths::fromRecord(config), frames,
                                camera::CameraAuth(textOf(config, "viewerUser"), textOf(config, "viewerPass")));
    server.setKnobs(knobs);
    testbed::ControlServer control(base, server.log());
    control.onKnobs(testbed::knobsHandler<camera::CameraKnobs>(
        [&server](const camera::CameraKnobs& k) { server.setKnobs(k); }));
    control.onStats([&server] { return server.stats(); }, [&server] { server.resetStats(); });
    int port = server.listen(wanted, &error);
    int controlPort = control.listen();
    if (port > 0 && controlPort > 0) {
      status = testbed::publishAndRun(base, "camera", testbed::devicePorts(config["id"], port, controlPort),
                                      args.portsFile);
    } else {
      fprintf(stderr, "testbed-camera: %s\n", error.c_str());
    }
  }
  if (base) event_base_free(base);
  if (status != 0) fprintf(stderr, "testbed-camera: cannot start\n");
  return status;
}
