// What every testbed program started by the launcher does the same way:
// "--config=FILE --ports-file=FILE" arguments, a JSON configuration file,
// publishing its ports once it listens, and running until SIGTERM/SIGINT.
#ifndef TESTBED_COMMON_PROGRAM_H_
#define TESTBED_COMMON_PROGRAM_H_

#include <event2/event.h>
#include <json/value.h>

#include <string>

namespace testbed {

struct ProgramArgs {
  std::string config;
  std::string portsFile;
};

// Also sets up what every such process shares: SIGPIPE ignored, the heap
// kept once grown (huge_page_heap.h).
bool parseProgramArgs(int argc, char** argv, ProgramArgs* args, std::string* error);
bool readJsonFile(const std::string& path, Json::Value* value, std::string* error);

// {"id", "port", "control"}: what a program serving one device publishes.
Json::Value devicePorts(const Json::Value& id, int port, int controlPort);

// Prints "<name> <ports>" and writes the ports to the ports file (whole),
// then runs the loop until a stop signal; stop signals that follow are
// ignored, so the program's clean-up runs to its end. Returns the exit
// status.
int publishAndRun(event_base* base, const std::string& name, const Json::Value& ports,
                  const std::string& portsFile);

}  // namespace testbed

#endif  // TESTBED_COMMON_PROGRAM_H_
