// testbed-device: a minimal LAN device on loopback (device_server.h).
//
//   testbed-device --config=FILE --ports-file=FILE
//
// The configuration (written by testbed-homenet) is a JSON object: "id",
// "port" (0: picked), "folder" (served as the storage device's disks; may
// be empty). Once it listens it writes {"id", "port", "control", "folder"}
// to the ports file (whole, by rename) and prints it. Knobs come through the
// control listener (device_knobs.h); its stats give the open connections. SIGTERM or SIGINT ends it.
#include <event2/event.h>

#include <cstdio>
#include <string>

#include "event_base.h"
#include "control_server.h"
#include "device_server.h"
#include "program.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value config;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &config, &error)) {
    fprintf(stderr, "testbed-device: %s\n", error.c_str());
    return 2;
  }
  int wanted = config["port"].isInt() ? config["port"].asInt() : 0;
  std::string folder = config["folder"].isString() ? config["folder"].asString() : "";
  event_base* base = testbed::newPreciseEventBase();
  int status = 1;
  if (base) {
    device::DeviceServer server(base, folder);
    testbed::ControlServer control(base, server.log());
    control.onKnobs(testbed::knobsHandler<device::DeviceKnobs>(
        [&server](const device::DeviceKnobs& knobs) { server.setKnobs(knobs); }));
    control.onStats(
        [&server] {
          Json::Value stats;
          stats["open"] = Json::UInt64(server.openConnections());
          return stats;
        },
        [] {});
    int port = server.listen(wanted);
    int controlPort = control.listen();
    if (port > 0 && controlPort > 0) {
      Json::Value ports = testbed::devicePorts(config["id"], port, controlPort);
      ports["folder"] = folder;
      status = testbed::publishAndRun(base, "device", ports, args.portsFile);
    }
  }
  if (base) event_base_free(base);
  if (status != 0) fprintf(stderr, "testbed-device: cannot start\n");
  return status;
}
