/*
 * Turns the configuration into a list of ready replies and sends the whole list to whoever a
 * datagram came from, whatever it asked. ResponderConfig::read comes first, then Responder::open
 * sets up the two sockets, joins the group and registers the read event. From then on the event
 * loop drives answer through onReadable. The responder works on its own copy of the configuration.
 */
#include "ssdp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ssdp {

namespace {

const char* const kGroup = "239.255.255.250";

// Reads errno, so it belongs right after the call that failed. It returns false so that the caller
// can return its result.
bool fail(const std::string& what, std::string* error) {
  *error = what + ": " + strerror(errno);
  return false;
}

}  // namespace

std::string Answer::datagram() const {
  std::string text = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                     "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                     "USN: uuid:testbed-ssdp::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                     "EXT:\r\nSERVER: testbed/1.0 UPnP/1.0\r\n";
  // padBefore counts only the filler: 100 adds a line of 109 bytes with its name and line end.
  // Zero or less adds no line.
  if (padBefore > 0) text += "X-PAD: " + std::string(padBefore, 'p') + "\r\n";
  if (hasLocation) text += "LOCATION: " + location + "\r\n";
  return text + "\r\n";
}

bool ResponderConfig::read(const Json::Value& config, std::string* error) {
  // A bind or interface that is not text keeps its default, while a port of another type or
  // outside 1 to 65535 fails the read.
  if (config["bind"].isString()) bind = config["bind"].asString();
  if (config["interface"].isString()) interface = config["interface"].asString();
  if (!config["port"].isNull()) {
    if (!config["port"].isInt() || config["port"].asInt() <= 0 || config["port"].asInt() > 65535) {
      *error = "\"port\" must be a port number";
      return false;
    }
    port = config["port"].asInt();
  }
  const Json::Value& list = config["answers"];
  // Only a missing or null list gets the default answer. An empty array leaves no answers, so
  // datagrams are printed but not replied to.
  if (list.isNull()) {
    Answer a;
    a.location = "http://" + interface + ":49152/rootDesc.xml";
    answers.push_back(a);
    return true;
  }
  if (!list.isArray()) {
    *error = "\"answers\" must be an array";
    return false;
  }
  for (const Json::Value& item : list) {
    if (!item.isObject() || !(item["location"].isNull() || item["location"].isString()) ||
        !(item["padBefore"].isNull() || item["padBefore"].isInt())) {
      *error = "an answer must be {\"location\": text or null, \"padBefore\": n}";
      return false;
    }
    Answer a;
    a.hasLocation = item["location"].isString();
    a.location = a.hasLocation ? item["location"].asString() : "";
    a.padBefore = item["padBefore"].isInt() ? item["padBefore"].asInt() : 0;
    answers.push_back(a);
  }
  return true;
}

Responder::Responder(event_base* base, const ResponderConfig& config) : base_(base), config_(config) {}

Responder::~Responder() {
  // The event goes before its socket is closed, so that libevent does not watch a closed
  // descriptor.
  if (readEvent_) event_free(readEvent_);
  if (listener_ >= 0) close(listener_);
  if (sender_ >= 0) close(sender_);
}

// On failure the sockets opened so far stay in the members and the destructor closes them.
bool Responder::open(std::string* error) {
  listener_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || sender_ < 0) return fail("socket", error);
  int on = 1;
  // Both options must be set before bind to have an effect on it; they let several sockets share
  // the port.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(config_.port));
  if (inet_pton(AF_INET, config_.bind.c_str(), &address.sin_addr) != 1) {
    *error = "bad bind address " + config_.bind;
    return false;
  }
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("bind " + config_.bind + ":" + std::to_string(config_.port), error);
  ip_mreq membership{};
  inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
  // The address picks the interface whose multicast traffic is received, separately from the
  // address bound above.
  if (inet_pton(AF_INET, config_.interface.c_str(), &membership.imr_interface) != 1) {
    *error = "bad interface address " + config_.interface;
    return false;
  }
  if (setsockopt(listener_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    return fail("joining the group on " + config_.interface, error);
  readEvent_ = event_new(base_, listener_, EV_READ | EV_PERSIST, &Responder::onReadable, this);
  return readEvent_ && event_add(readEvent_, nullptr) == 0;
}

void Responder::onReadable(evutil_socket_t, short, void* self) { static_cast<Responder*>(self)->answer(); }

void Responder::answer() {
  char buffer[4096];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // Takes one datagram a call, cut to 4096 bytes; if more are waiting, the persistent event fires
  // again.
  ssize_t n = recvfrom(listener_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return;
  std::string text(buffer, static_cast<size_t>(n));
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  // Without a carriage return find gives npos and the whole text is printed.
  printf("received %zd from %s:%d %s\n", n, host, ntohs(from.sin_port), text.substr(0, text.find('\r')).c_str());
  fflush(stdout);
  for (const Answer& a : config_.answers) {
    std::string datagram = a.datagram();
    // Sent from the second socket, so the reply's source port is not the one the request went to.
    sendto(sender_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

}  // namespace ssdp
