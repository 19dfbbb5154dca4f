// The gateway's end of the client's TCP streams inside its namespace: the
// kernel there accepts them on the devices' ports (their RTSP servers'
// too) and on the gateway's own ports; a device stream is spliced byte for
// byte to the address and port the client opened, outside (loopback for
// the namespace's device address), an own-port stream is handed to
// `ownPort`.
// Knobs: reset every open stream (the kernel sends RST), refuse new ones
// (the listeners close, so a SYN meets RST).
// Invariants: listening sockets are made inside the namespace, the
// connections to devices outside it; neither side holds more than about a
// megabyte of the other's bytes.
#ifndef TESTBED_GATEWAY_STREAM_SPLICER_H_
#define TESTBED_GATEWAY_STREAM_SPLICER_H_

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "net_namespace.h"

namespace gateway {

class StreamSplicer {
 public:
  using OwnPort = std::function<void(bufferevent* stream, int port)>;

  // devicePorts: spliced to the same port outside; ownPorts: handed to
  // ownPort.
  StreamSplicer(event_base* base, NetNamespace& ns, std::set<int> devicePorts, std::set<int> ownPorts,
                OwnPort ownPort);
  ~StreamSplicer();
  StreamSplicer(const StreamSplicer&) = delete;
  StreamSplicer& operator=(const StreamSplicer&) = delete;

  bool listen(std::string* error);
  bool setRefuse(bool refuse, std::string* error);
  void resetAll();
  uint64_t accepted() const { return accepted_; }
  uint64_t open() const { return splices_.size(); }
  void resetCount() { accepted_ = 0; }

 private:
  class Splice;
  static void onAccept(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* self);
  void accept(evutil_socket_t fd, int port);
  void finished(Splice* splice);

  event_base* base_;
  NetNamespace& ns_;
  std::set<int> devicePorts_;
  std::set<int> ownPorts_;
  OwnPort ownPort_;
  std::map<evconnlistener*, int> listeners_;
  std::set<Splice*> splices_;
  uint64_t accepted_ = 0;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_STREAM_SPLICER_H_
