// testbed-httprelay: the service's HTTP relay, on loopback.
//
//   testbed-httprelay --config=FILE --ports-file=FILE
//
// The configuration (written by testbed-homenet) is a JSON object: "host",
// "plainPort", "tlsPort", "port1443" (0: picked), "idleTimeoutMs",
// "gateways": {"<id>": {"host", "port"}} (each gateway's link listener).
// Once it listens it writes {"host", "plain", "tls", "port1443", "control"}
// to the ports file (whole, by rename) and prints it. SIGTERM or SIGINT ends
// it.
#include <event2/event.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include "event_base.h"
#include "control_server.h"
#include "http_relay.h"
#include "program.h"
#include "tls_context.h"

int main(int argc, char** argv) {
  testbed::ProgramArgs args;
  std::string error;
  Json::Value value;
  httprelay::RelayConfig config;
  if (!testbed::parseProgramArgs(argc, argv, &args, &error) ||
      !testbed::readJsonFile(args.config, &value, &error) || !config.read(value, &error)) {
    fprintf(stderr, "testbed-httprelay: %s\n", error.c_str());
    return 2;
  }
  SSL_CTX* tls = testbed::makeSelfSignedServerContext(&error);
  event_base* base = testbed::newPreciseEventBase();
  int status = 1;
  if (tls && base) {
    httprelay::HttpRelay relay(base, config, tls);
    testbed::ControlServer control(base, relay.log());
    control.onKnobs([&](const Json::Value& k, std::string* e) { return relay.applyKnobs(k, e); });
    control.onStats([&] { return relay.stats(); }, [&] { relay.resetStats(); });
    int controlPort = control.listen();
    if (relay.open(&error) && controlPort > 0) {
      Json::Value ports = relay.ports();
      ports["control"] = controlPort;
      status = testbed::publishAndRun(base, "relay", ports, args.portsFile);
    }
  }
  if (status != 0) fprintf(stderr, "testbed-httprelay: %s\n", error.empty() ? "cannot start" : error.c_str());
  if (base) event_base_free(base);
  if (tls) SSL_CTX_free(tls);
  return status;
}
