/*
 * Accepts TCP clients and runs a ClientConnection for each, all as callbacks of one libevent loop.
 * start has to succeed before run, which blocks until a stop signal breaks the loop. clients_ owns
 * the connections; one that closes reports its pointer, which waits in closed_ until the reap
 * event erases it. The static callbacks get the server back through their void* argument, so the
 * object must stay in place while the loop runs.
 */
#include "relay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "message.h"
#include "event_base.h"
#include "peer_tcp.h"

namespace relay {

RelayServer::RelayServer(const Options& options) : options_(options) {}

// The connections use base_ and their closing callback uses reapEvent_, so they go first; the
// events go before the base they belong to. The null tests cover a start that failed half way.
RelayServer::~RelayServer() {
  clients_.clear();
  if (acceptEvent_ != nullptr) event_free(acceptEvent_);
  if (reapEvent_ != nullptr) event_free(reapEvent_);
  if (termEvent_ != nullptr) event_free(termEvent_);
  if (intEvent_ != nullptr) event_free(intEvent_);
  if (listenFd_ >= 0) close(listenFd_);
  if (base_ != nullptr) event_base_free(base_);
}

bool RelayServer::start(std::string* error) {
  base_ = testbed::newPreciseEventBase();
  if (base_ == nullptr) {
    *error = "event_base_new failed";
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = options_.address;
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  // SO_REUSEADDR must be set before bind; it lets a restarted relay take a port that still has old
  // connections in TIME_WAIT.
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 64) != 0) {
    *error = std::string("listen on ") + addressText(addr) + ": " +
             strerror(errno);
    return false;
  }
  // With port 0 the system picks one at bind, so the real number is read back for port_ and the
  // log line.
  socklen_t length = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  acceptEvent_ = event_new(base_, listenFd_, EV_READ | EV_PERSIST, &RelayServer::onAccept, this);
  // This event has no descriptor and is not added to the loop; it runs only when event_active
  // triggers it.
  reapEvent_ = event_new(base_, -1, 0, &RelayServer::onReap, this);
  termEvent_ = evsignal_new(base_, SIGTERM, &RelayServer::onStopSignal, this);
  intEvent_ = evsignal_new(base_, SIGINT, &RelayServer::onStopSignal, this);
  if (acceptEvent_ == nullptr || reapEvent_ == nullptr || termEvent_ == nullptr ||
      intEvent_ == nullptr || event_add(acceptEvent_, nullptr) != 0 ||
      event_add(termEvent_, nullptr) != 0 || event_add(intEvent_, nullptr) != 0) {
    *error = "cannot set up events";
    return false;
  }
  logLine("listening on %s", addressText(addr).c_str());
  return true;
}

void RelayServer::run() {
  event_base_dispatch(base_);
  logLine("stopped");
}

void RelayServer::onAccept(evutil_socket_t fd, short, void* arg) {
  RelayServer* self = static_cast<RelayServer*>(arg);
  // One wakeup may stand for several waiting clients, so accept until the non-blocking socket has
  // none left. Any other accept error ends the round too.
  for (;;) {
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    int client = accept4(fd, reinterpret_cast<sockaddr*>(&from), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    testbed::setPeerTcp(client);
    int id = self->nextId_++;
    auto connection = std::make_unique<ClientConnection>(
        self->base_, self->options_, client, id, [self](ClientConnection* closed) {
          // Only the pointer is queued here, because the connection is still running the code that
          // made this call.
          self->closed_.push_back(closed);
          event_active(self->reapEvent_, 0, 0);
        });
    if (!connection->start()) {
      logLine("conn %d: cannot watch the connection", id);
      continue;  // the destructor closes the socket
    }
    logLine("conn %d: accepted from %s", id, addressText(from).c_str());
    // The key is taken before the move, which leaves connection null.
    ClientConnection* key = connection.get();
    self->clients_[key] = std::move(connection);
  }
}

void RelayServer::onReap(evutil_socket_t, short, void* arg) {
  RelayServer* self = static_cast<RelayServer*>(arg);
  std::vector<ClientConnection*> closed;
  // Swapping first means that a pointer added to closed_ during the erasing goes into the new list
  // and not the one being walked.
  closed.swap(self->closed_);
  for (ClientConnection* c : closed) self->clients_.erase(c);
}

// libevent delivers signals from its loop and not in signal context, so an ordinary libevent call
// is fine here. Dispatch returns once this callback is done.
void RelayServer::onStopSignal(evutil_socket_t, short, void* arg) {
  event_base_loopbreak(static_cast<RelayServer*>(arg)->base_);
}

}  // namespace relay
