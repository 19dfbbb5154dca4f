// testbed-gateway: the forward server of one simulated gateway, on loopback.
//
//   testbed-gateway --config=FILE --ports-file=FILE
//
// The configuration (written by testbed-homenet) is a JSON object: "id",
// "version", "lanHost", "lanPort" and "publicPort" (0: picked), "devices":
// {"<id>": {"host", "port"}}, and "datagram" (optional): the datagram
// endpoint's settings (datagram_endpoint.h), which make it run. Once every listener is open the program writes
// {"id", "lanHost", "lan", "public", "publicTls", "link", "control"} to the
// ports file (whole, by rename) and prints it. SIGTERM or SIGINT ends it.
#include <event2/event.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include <memory>

#include "event_base.h"
#include "control_server.h"
#include "datagram_gateway.h"
#include "forward_server.h"
#include "program.h"
#include "tls_context.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value value;
  gateway::GatewayConfig config;
  gateway::DatagramConfig datagram;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &value, &error) || !config.read(value, &error) ||
      (value.isMember("datagram") && !datagram.read(value["datagram"], &error))) {
    fprintf(stderr, "testbed-gateway: %s\n", error.c_str());
    return 2;
  }
  SSL_CTX* tls = testbed::makeSelfSignedServerContext(&error);
  event_base* base = testbed::newPreciseEventBase();
  int status = 1;
  if (tls && base) {
    gateway::ForwardServer server(base, config, tls);
    testbed::ControlServer control(base, server.log());
    std::unique_ptr<gateway::DatagramGateway> tunnel;
    if (value.isMember("datagram")) {
      datagram.encryptingVersion = config.atLeast(3, 0);
      datagram.verifyPort = *server.ownPorts().rbegin();
      tunnel.reset(new gateway::DatagramGateway(base, datagram, config, server));
      control.onStats([&] { return tunnel->stats(); }, [&] { tunnel->resetStats(); });
    }
    control.onKnobs([&](const Json::Value& k, std::string* e) {
      return server.applyKnobs(k, e) && (!tunnel || tunnel->applyKnobs(k, e));
    });
    int controlPort = control.listen();
    if (server.open(&error) && controlPort > 0 && (!tunnel || tunnel->open(&error))) {
      Json::Value ports = server.ports();
      ports["control"] = controlPort;
      if (tunnel) ports["datagram"] = tunnel->port();
      status = testbed::publishAndRun(base, "gateway", ports, args.portsFile);
    }
  }
  if (status != 0) fprintf(stderr, "testbed-gateway: %s\n", error.empty() ? "cannot start" : error.c_str());
  if (base) event_base_free(base);
  if (tls) SSL_CTX_free(tls);
  return status;
}
