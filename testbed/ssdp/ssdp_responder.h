// An SSDP responder on the home network: it joins 239.255.255.250 on one
// interface, listens on port 1900 (or the configured one) and answers every datagram it receives
// (an M-SEARCH) by unicast to the sender, with one datagram per configured
// answer, sent from a socket of its own.
//
// Configuration (JSON object):
//   "bind":      the address the listening socket binds (default "0.0.0.0";
//                on loopback the group address, so unicast to port 1900
//                reaches only the searcher)
//   "port":      the port it listens on (default 1900; tests sharing one
//                host's loopback each use their own)
//   "interface": the address of the interface the group is joined on and
//                that answers name by default (default "127.0.0.1")
//   "answers":   [{"location": URL or null (no LOCATION header),
//                  "padBefore": bytes of a header line placed before
//                  LOCATION, to make datagrams longer than a reader takes}]
//                (default one answer naming http://<interface>:49152/)
// Each datagram received is printed as "received <bytes> from <address>
// <first line>".
#ifndef TESTBED_SSDP_SSDP_RESPONDER_H_
#define TESTBED_SSDP_SSDP_RESPONDER_H_

#include <event2/event.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace ssdp {

struct Answer {
  bool hasLocation = true;
  std::string location;
  int padBefore = 0;

  std::string datagram() const;
};

struct ResponderConfig {
  std::string bind = "0.0.0.0";
  std::string interface = "127.0.0.1";
  int port = 1900;
  std::vector<Answer> answers;

  bool read(const Json::Value& config, std::string* error);
};

class Responder {
 public:
  Responder(event_base* base, const ResponderConfig& config);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  bool open(std::string* error);

 private:
  static void onReadable(evutil_socket_t fd, short what, void* self);
  void answer();

  event_base* base_;
  ResponderConfig config_;
  int listener_ = -1;
  int sender_ = -1;
  event* readEvent_ = nullptr;
};

}  // namespace ssdp

#endif  // TESTBED_SSDP_SSDP_RESPONDER_H_
