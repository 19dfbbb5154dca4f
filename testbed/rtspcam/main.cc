// testbed-rtspcam: an RTSP camera on loopback, on gst-rtsp-server
// (rtsp_mounts.h lists what it serves).
//
//   testbed-rtspcam --config=FILE --ports-file=FILE
//   testbed-rtspcam --make-media=FOLDER     makes the MPEG-4 files and ends
//
// The configuration is a JSON object: "port" (0: picked) and "media", the
// folder of the MPEG-4 files (media_files.h; made when missing). It listens
// on 127.0.0.1 only; once it does it writes {"port"} to the ports file
// (whole, by rename) and prints "rtspcam" and the same object. SIGTERM or
// SIGINT ends it.
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "control_server.h"
#include "media_files.h"
#include "program.h"
#include "rtsp_mounts.h"

namespace {

gboolean onStopSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

void mount(GstRTSPServer* server, const std::string& mediaFolder) {
  GstRTSPMountPoints* points = gst_rtsp_server_get_mount_points(server);
  for (const rtspcam::RtspMount& m : rtspcam::rtspMounts()) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, rtspcam::launchLine(m, mediaFolder).c_str());
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_mount_points_add_factory(points, m.path.c_str(), factory);
  }
  g_object_unref(points);
}

int serve(const Json::Value& config, const std::string& portsFile) {
  const int wanted = config["port"].isInt() ? config["port"].asInt() : 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, std::to_string(wanted).c_str());
  mount(server, config["media"].asString());
  int status = 1;
  const guint source = gst_rtsp_server_attach(server, nullptr);
  if (source != 0) {
    Json::Value ports;
    ports["port"] = gst_rtsp_server_get_bound_port(server);
    const std::string text = testbed::jsonText(ports);
    printf("rtspcam %s\n", text.c_str());
    fflush(stdout);
    if (portsFile.empty() || testbed::writeFileWhole(portsFile, text + "\n")) {
      g_unix_signal_add(SIGTERM, onStopSignal, loop);
      g_unix_signal_add(SIGINT, onStopSignal, loop);
      g_main_loop_run(loop);
      status = 0;
    }
    g_source_remove(source);
  } else {
    fprintf(stderr, "testbed-rtspcam: cannot listen on 127.0.0.1:%d\n", wanted);
  }
  g_object_unref(server);
  g_main_loop_unref(loop);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string make = "--make-media=";
  std::string error;
  if (argc == 2 && std::string(argv[1]).rfind(make, 0) == 0) {
    if (rtspcam::makeMediaFiles(argv[1] + make.size(), &error)) return 0;
    fprintf(stderr, "testbed-rtspcam: %s\n", error.c_str());
    return 1;
  }
  testbed::ProgramArgs args;
  Json::Value config;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &config, &error)) {
    fprintf(stderr, "testbed-rtspcam: %s\n", error.c_str());
    return 2;
  }
  if (!config["media"].isString() || !rtspcam::makeMediaFiles(config["media"].asString(), &error)) {
    fprintf(stderr, "testbed-rtspcam: %s\n", error.empty() ? "no media folder (\"media\")" : error.c_str());
    return 2;
  }
  gst_init(nullptr, nullptr);
  return serve(config, args.portsFile);
}
