// testbed-ssdp: an SSDP responder on the home network (ssdp_responder.h).
//
//   testbed-ssdp --config=FILE --ports-file=FILE
//
// Once it listens it writes {"port": <its port>} to the ports file and
// prints it.
// SIGTERM or SIGINT ends it.
#include <event2/event.h>

#include <cstdio>
#include <string>

#include "event_base.h"
#include "program.h"
#include "ssdp_responder.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value value;
  ssdp::ResponderConfig config;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &value, &error) || !config.read(value, &error)) {
    fprintf(stderr, "testbed-ssdp: %s\n", error.c_str());
    return 2;
  }
  event_base* base = testbed::newPreciseEventBase();
  if (!base) return 1;
  int status = 1;
  {
    ssdp::Responder responder(base, config);
    if (responder.open(&error)) {
      Json::Value ports(Json::objectValue);
      ports["port"] = config.port;
      status = testbed::publishAndRun(base, "ssdp", ports, args.portsFile);
    } else {
      fprintf(stderr, "testbed-ssdp: %s\n", error.c_str());
    }
  }
  event_base_free(base);
  return status;
}
