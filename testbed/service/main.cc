// testbed-service: the simulated service for tests and the demo, on
// 127.0.0.1 over plain HTTP, and over TLS as well when asked.
//
//   testbed-service --scenario=FILE [--port=N] [--port-file=FILE]
//                   [--tls-ca-file=FILE] [--media-dir=FOLDER]
//   testbed-service --make-media=FOLDER
//
// Answers the client's account paths below "/app" from the scenario's
// account (account.h, account_routes.h); the fixture drives it through
// "/_control" (control_routes.h). Port 0 (the default) lets the system pick;
// --media-dir: where the events' clip is kept (event_media.h; by default
// "service-media" beside the program); --make-media makes it there and ends.
// The port is printed as "port N" and, with --port-file, written to that file
// whole (written aside, then renamed) once the service listens.
// --tls-ca-file: the service also answers over TLS on a port the system
// picks, with a certificate for localhost and 127.0.0.1 signed by a CA made
// at start; the CA's certificate is written to FILE (its key never leaves
// the process), the port printed as "tls-port M" and written to the port
// file after the first ("N M").
#include <event2/event.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "account.h"
#include "event_base.h"
#include "event_media.h"
#include "service_server.h"
#include "tls_context.h"

namespace {

struct Options {
  std::string scenario;
  int port = 0;
  std::string portFile;
  std::string tlsCaFile;
  std::string mediaDir = service::defaultMediaFolder();
  std::string makeMedia;
};

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&](const std::string& name) { return arg.substr(name.size()); };
    if (arg.rfind("--scenario=", 0) == 0) {
      options->scenario = value("--scenario=");
    } else if (arg.rfind("--media-dir=", 0) == 0) {
      options->mediaDir = value("--media-dir=");
    } else if (arg.rfind("--make-media=", 0) == 0) {
      options->makeMedia = value("--make-media=");
    } else if (arg.rfind("--tls-ca-file=", 0) == 0) {
      options->tlsCaFile = value("--tls-ca-file=");
    } else if (arg.rfind("--port-file=", 0) == 0) {
      options->portFile = value("--port-file=");
    } else if (arg.rfind("--port=", 0) == 0) {
      std::string text = value("--port=");
      if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(text) > 65535) {
        *error = "bad port: " + text;
        return false;
      }
      options->port = std::stoi(text);
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  if (options->scenario.empty() && options->makeMedia.empty()) *error = "--scenario=FILE is required";
  return error->empty();
}

bool readWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

// Written aside, then renamed: a reader sees the whole text or none.
bool writeWhole(const std::string& path, const std::string& text) {
  std::string aside = path + ".tmp";
  {
    std::ofstream out(aside);
    out << text;
    if (!out) return false;
  }
  return rename(aside.c_str(), path.c_str()) == 0;
}

// Listens over TLS when asked; *tlsPort stays 0 otherwise.
bool listenTls(service::ServiceServer& server, const Options& options, int* tlsPort, std::string* error) {
  if (options.tlsCaFile.empty()) return true;
  std::string caPem;
  SSL_CTX* context = testbed::makeCaSignedServerContext(&caPem, error);
  if (!context) return false;
  if (!server.listenTls(context, 0, tlsPort, error)) return false;
  if (!writeWhole(options.tlsCaFile, caPem)) {
    *error = "cannot write " + options.tlsCaFile;
    return false;
  }
  return true;
}

void onStopSignal(evutil_socket_t, short, void* base) {
  event_base_loopbreak(static_cast<event_base*>(base));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options;
  std::string error, text;
  if (!parseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "testbed-service: %s\n", error.c_str());
    return 2;
  }
  if (!options.makeMedia.empty()) {
    std::string clip;
    if (service::eventClip(options.makeMedia, &clip, &error)) return 0;
    fprintf(stderr, "testbed-service: %s\n", error.c_str());
    return 1;
  }
  service::Account account;
  if (!readWhole(options.scenario, &text) || !account.load(text, &error)) {
    fprintf(stderr, "testbed-service: %s: %s\n", options.scenario.c_str(),
            error.empty() ? "cannot read" : error.c_str());
    return 1;
  }
  event_base* base = testbed::newPreciseEventBase();
  int status = 0;
  {
    service::ServiceServer server(base, account, options.mediaDir);
    server.ice().load(text);
    int port = 0, tlsPort = 0;
    event* term = evsignal_new(base, SIGTERM, onStopSignal, base);
    event* interrupt = evsignal_new(base, SIGINT, onStopSignal, base);
    evsignal_add(term, nullptr);
    evsignal_add(interrupt, nullptr);
    if (!server.listen(options.port, &port, &error) || !listenTls(server, options, &tlsPort, &error)) {
      fprintf(stderr, "testbed-service: %s\n", error.c_str());
      status = 1;
    } else if (!options.portFile.empty() &&
               !writeWhole(options.portFile, std::to_string(port) +
                                                 (tlsPort ? " " + std::to_string(tlsPort) : std::string()) + "\n")) {
      fprintf(stderr, "testbed-service: cannot write %s\n", options.portFile.c_str());
      status = 1;
    } else {
      printf("port %d\n", port);
      if (tlsPort) printf("tls-port %d\n", tlsPort);
      fflush(stdout);
      event_base_dispatch(base);
    }
    event_free(term);
    event_free(interrupt);
  }
  event_base_free(base);
  return status;
}
