// The relay's listening socket on 127.0.0.1 and its client connections, all
// driven by one libevent loop. Closed connections are destroyed on a later
// turn of the loop, never inside their own callbacks.
#ifndef TESTBED_RELAY_RELAY_SERVER_H_
#define TESTBED_RELAY_RELAY_SERVER_H_

#include <event2/event.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_connection.h"
#include "options.h"

namespace relay {

class RelayServer {
 public:
  explicit RelayServer(const Options& options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and listens; false with the reason in *error.
  bool start(std::string* error);
  // Runs until SIGTERM or SIGINT.
  void run();
  // The port it listens on once started.
  int port() const { return port_; }

 private:
  static void onAccept(evutil_socket_t fd, short what, void* arg);
  static void onReap(evutil_socket_t fd, short what, void* arg);
  static void onStopSignal(evutil_socket_t fd, short what, void* arg);

  Options options_;
  event_base* base_ = nullptr;
  int listenFd_ = -1;
  int port_ = -1;
  event* acceptEvent_ = nullptr;
  event* reapEvent_ = nullptr;
  event* termEvent_ = nullptr;
  event* intEvent_ = nullptr;
  int nextId_ = 1;
  std::map<ClientConnection*, std::unique_ptr<ClientConnection>> clients_;
  std::vector<ClientConnection*> closed_;
};

}  // namespace relay

#endif  // TESTBED_RELAY_RELAY_SERVER_H_
