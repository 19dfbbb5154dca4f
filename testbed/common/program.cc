#include "program.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "control_server.h"
#include "huge_page_heap.h"

namespace testbed {

namespace {

void onStopSignal(evutil_socket_t, short, void* base) {
  event_base_loopbreak(static_cast<event_base*>(base));
}

}  // namespace

bool parseProgramArgs(int argc, char** argv, ProgramArgs* args, std::string* error) {
  signal(SIGPIPE, SIG_IGN);
  keepGrownHeap();  // a refusal costs speed only
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--config=", 0) == 0) {
      args->config = arg.substr(9);
    } else if (arg.rfind("--ports-file=", 0) == 0) {
      args->portsFile = arg.substr(13);
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  if (args->config.empty()) *error = "--config=FILE is required";
  return error->empty();
}

bool readJsonFile(const std::string& path, Json::Value* value, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseJsonObject(text.str(), value, error);
}

Json::Value devicePorts(const Json::Value& id, int port, int controlPort) {
  Json::Value ports;
  ports["id"] = id;
  ports["port"] = port;
  ports["control"] = controlPort;
  return ports;
}

int publishAndRun(event_base* base, const std::string& name, const Json::Value& ports,
                  const std::string& portsFile) {
  std::string text = jsonText(ports);
  printf("%s %s\n", name.c_str(), text.c_str());
  fflush(stdout);
  if (!portsFile.empty() && !writeFileWhole(portsFile, text + "\n")) return 1;
  event* term = evsignal_new(base, SIGTERM, onStopSignal, base);
  event* intr = evsignal_new(base, SIGINT, onStopSignal, base);
  event_add(term, nullptr);
  event_add(intr, nullptr);
  event_base_dispatch(base);
  // Stopping now: a second stop signal (Ctrl-C reaches the whole process
  // group, then the launcher sends SIGTERM) must not end the program
  // halfway through its clean-up, which removes what outlives it, such as
  // a gateway's network namespaces. Freeing the events would bring back
  // the default action.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  event_free(term);
  event_free(intr);
  signal(SIGTERM, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  return 0;
}

}  // namespace testbed
