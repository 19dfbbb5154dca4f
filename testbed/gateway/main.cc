// testbed-gateway: the forward server of one simulated gateway, on loopback.
//
//   testbed-gateway --config=FILE --ports-file=FILE
//
// The configuration (written by testbed-homenet) is a JSON object: "id",
// "version", "lanHost", "lanPort" and "publicPort" (0: picked), "devices":
// {"<id>": {"host", "port", "rtspPort" (optional, a camera's)}},
// "datagram" (optional): the datagram endpoint's settings
// (datagram_endpoint.h), which make it run, and "ice" (optional): the ICE
// side's settings (ice_session.h, ice_gateway.h). Once
// every listener is open the program writes {"id", "lanHost", "lan",
// "public", "publicTls", "link", "control", "datagram", "ice"} to the ports
// file (whole, by rename) and prints it. SIGTERM or SIGINT ends it.
//
// The program runs on the ICE library's main loop, whose event base carries
// every listener; it keeps precise time like the other simulated programs.
#include <event2/event.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <memory>

#include "control_server.h"
#include "datagram_gateway.h"
#include "forward_server.h"
#include "ice_gateway.h"
#include "tarnwick/mainloop/gmain.h"
#include "program.h"
#include "tls_context.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value value;
  gateway::GatewayConfig config;
  gateway::DatagramConfig datagram;
  gateway::IceSettings ice;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &value, &error) || !config.read(value, &error) ||
      (value.isMember("datagram") && !datagram.read(value["datagram"], &error)) ||
      (value.isMember("ice") && !ice.read(value["ice"], &error))) {
    fprintf(stderr, "testbed-gateway: %s\n", error.c_str());
    return 2;
  }
  // Before the loop's base is made: libevent reads it then.
  setenv("EVENT_PRECISE_TIMER", "1", 1);
  GMainLoop* loop = g_main_loop_new(nullptr);
  GMainContext* context = g_main_loop_get_context(loop);
  SSL_CTX* tls = testbed::makeSelfSignedServerContext(&error);
  event_base* base = g_main_loop_get_event_base(loop);
  int status = 1;
  if (tls && base) {
    gateway::ForwardServer server(base, config, tls);
    testbed::ControlServer control(base, server.log());
    std::unique_ptr<gateway::DatagramGateway> tunnel;
    std::unique_ptr<gateway::IceGateway> iceSide;
    if (value.isMember("datagram")) {
      datagram.encryptingVersion = config.atLeast(3, 0);
      datagram.verifyPort = *server.ownPorts().rbegin();
      tunnel.reset(new gateway::DatagramGateway(base, datagram, config, server));
    }
    if (value.isMember("ice")) iceSide.reset(new gateway::IceGateway(base, context, ice, config, server));
    control.onStats(
        [&] {
          Json::Value v = tunnel ? tunnel->stats() : Json::Value(Json::objectValue);
          if (iceSide) v["ice"] = iceSide->stats();
          if (iceSide && !tunnel) v["counters"] = iceSide->latestCounters();
          return v;
        },
        [&] {
          if (tunnel) tunnel->resetStats();
          if (iceSide) iceSide->resetStats();
        });
    control.onKnobs([&](const Json::Value& k, std::string* e) {
      return server.applyKnobs(k, e) && (!tunnel || tunnel->applyKnobs(k, e)) && (!iceSide || iceSide->applyKnobs(k, e));
    });
    int controlPort = control.listen();
    if (server.open(&error) && controlPort > 0 && (!tunnel || tunnel->open(&error)) &&
        (!iceSide || iceSide->open(&error))) {
      Json::Value ports = server.ports();
      ports["control"] = controlPort;
      if (tunnel) ports["datagram"] = tunnel->port();
      if (iceSide) ports["ice"] = iceSide->port();
      Json::Value refuse;
      refuse["fault"] = "refused";
      if (value["refuseForward"].isBool() && value["refuseForward"].asBool()) server.applyKnobs(refuse, &error);
      status = testbed::publishAndRun(base, "gateway", ports, args.portsFile);
    }
  }
  if (status != 0) fprintf(stderr, "testbed-gateway: %s\n", error.empty() ? "cannot start" : error.c_str());
  if (tls) SSL_CTX_free(tls);
  // The base goes with the context's last reference.
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  return status;
}
