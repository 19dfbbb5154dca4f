// testbed-gateway: the forward server of one simulated gateway, on loopback.
//
//   testbed-gateway --config=FILE --ports-file=FILE
//
// The configuration (written by testbed-homenet) is a JSON object: "id",
// "version", "lanHost", "lanPort" and "publicPort" (0: picked), "devices":
// {"<id>": {"host", "port"}}. Once every listener is open the program writes
// {"id", "lanHost", "lan", "public", "publicTls", "link", "control"} to the
// ports file (whole, by rename) and prints it. SIGTERM or SIGINT ends it.
#include <event2/event.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include "control_server.h"
#include "forward_server.h"
#include "program.h"
#include "tls_context.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value value;
  gateway::GatewayConfig config;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &value, &error) || !config.read(value, &error)) {
    fprintf(stderr, "testbed-gateway: %s\n", error.c_str());
    return 2;
  }
  SSL_CTX* tls = testbed::makeSelfSignedServerContext(&error);
  event_base* base = event_base_new();
  int status = 1;
  if (tls && base) {
    gateway::ForwardServer server(base, config, tls);
    testbed::ControlServer control(base, server.log());
    control.onKnobs([&](const Json::Value& k, std::string* e) { return server.applyKnobs(k, e); });
    int controlPort = control.listen();
    if (server.open(&error) && controlPort > 0) {
      Json::Value ports = server.ports();
      ports["control"] = controlPort;
      status = testbed::publishAndRun(base, "gateway", ports, args.portsFile);
    }
  }
  if (status != 0) fprintf(stderr, "testbed-gateway: %s\n", error.empty() ? "cannot start" : error.c_str());
  if (base) event_base_free(base);
  if (tls) SSL_CTX_free(tls);
  return status;
}
