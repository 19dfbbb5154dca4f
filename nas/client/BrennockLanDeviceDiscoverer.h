// BrennockLanDeviceDiscoverer: finds the storage devices of this system on
// the local network. One start sends one SSDP search (M-SEARCH to
// 239.255.255.250:1900), listens for answers for a window, asks every host
// that answers for GET http://<host>:15700/info with the cookie
// SERVICE=VERIFY, and reports each host whose reply identifies a storage
// device of ours as a gateway client reached through a LAN forward at
// 15700 with one LAN device of class "nas" behind it.
//
// Soundness rules:
// - the socket binds 0.0.0.0:1900 with SO_REUSEADDR and SO_REUSEPORT and
//   falls back to an ephemeral port (answers go to the search's source
//   port), so a second start during a window still searches;
// - ids come from one process-wide countdown (the first find is -1), and a
//   MAC keeps the ids it got, so two devices found in different discoveries
//   never share an id (the cache keys its rows by it);
// - answers are hostile: nothing a datagram, a LOCATION or an info reply
//   holds can throw out of a handler; such an answer is dropped.
//
// Threads: start on any thread (it throws std::runtime_error when the
// socket cannot be made, bound or sent on); the watcher, the info replies
// and the window's end run on the event-loop thread, which alone touches
// the members after start. The discoverer keeps itself alive for the window,
// and each info request holds it until its reply; endOpenWindows ends every
// window still open, so a runtime destroyed inside one leaves nothing alive.
#ifndef NAS_CLIENT_BRENNOCKLANDEVICEDISCOVERER_H_
#define NAS_CLIENT_BRENNOCKLANDEVICEDISCOVERER_H_

#include <memory>
#include <string>

#include "core/config/LanDevice.h"

class HTTPClient;
class HTTPRequest;
class IoWatcher;
class Timer;

class BrennockLanDeviceDiscoverer : public LanDeviceDiscoverer {
 public:
  static const char* const kSearch;  // the 139-byte M-SEARCH
  static constexpr int kSsdpPort = 1900;
  static constexpr int kInfoPort = 15700;
  static constexpr float kWindowSeconds = 5.0f;

  BrennockLanDeviceDiscoverer();
  ~BrennockLanDeviceDiscoverer() override;

  void start(Report report) override;

  // The interface address searches leave through ("0.0.0.0": the routing
  // table decides). Tests on loopback set "127.0.0.1".
  static void setMulticastInterfaceForTesting(const std::string& address);
  // The port searches go to and bind (kSsdpPort by default). Tests on one
  // host's loopback each take a port of their own, so that one test's
  // search never reaches another's responder nor takes its answers.
  static void setSearchPortForTesting(int port);
  static int searchPort();
  // How long a search listens: kWindowSeconds times the scale (1 outside
  // tests; tests that do not wait for finds run it short).
  static void setWindowScaleForTesting(float scale);
  static float windowSeconds();
  // Ends, on the event-loop thread, the window of every discoverer still
  // listening (as its time-out would); call before the runtime is destroyed.
  static void endOpenWindows();

  // The GET of "/info" an answer datagram leads to; empty when the datagram
  // names no usable host. Never throws.
  static std::shared_ptr<HTTPRequest> infoRequestFor(const std::string& datagram);

  // What the handlers do with one answer datagram and one info reply.
  void handleDatagram(const std::string& datagram);
  void handleInfoReply(const std::string& host, const std::string& body);

 private:
  int openSocket();
  void listen(int fd);
  void onReadable(const std::shared_ptr<IoWatcher>& watcher);
  void onInfoReply(const std::string& host, const std::shared_ptr<HTTPClient>& client);
  void onTimeout();

  Report report_;
  std::shared_ptr<LanDeviceDiscoverer> self_;
  std::shared_ptr<IoWatcher> watcher_;
  std::shared_ptr<Timer> timer_;
};

// Registers the discoverer as "BrennockLanDeviceDiscoverer" and "brennock"
// (once per process) and names "brennock" to the runtime object.
void registerBrennockLanDeviceDiscoverer();

#endif  // NAS_CLIENT_BRENNOCKLANDEVICEDISCOVERER_H_
