// A network namespace of the gateway's own, made with iproute2 under the
// name "tbgw-<pid>-<n>", holding a TUN device with the tunnel's addresses:
//   198.18.0.2 (the device side) peer 198.18.0.1 (the client's address)
// and loopback, where 127.0.0.0/8 destinations are accepted from the TUN
// device too (the client names devices and the gateway as 127.0.0.1).
// The TUN device speaks IPv4 packets each behind a struct virtio_net_hdr;
// what the kernel sends may be a TSO packet of many segments whose TCP
// checksum is left to the reader (TUN_F_TSO4, TUN_F_CSUM).
// The namespace's TCP sends as the simulated peers do (peer_tcp.h).
// Sockets made inside within() stay in the namespace; the rest of the
// program stays in the one it started in.
// Invariants: the destructor deletes the namespace; create() first deletes
// namespaces of the same prefix whose process is gone (a killed gateway).
#ifndef TESTBED_GATEWAY_NET_NAMESPACE_H_
#define TESTBED_GATEWAY_NET_NAMESPACE_H_

#include <functional>
#include <string>
#include <vector>

namespace gateway {

class NetNamespace {
 public:
  static const char kClientAddress[];  // 198.18.0.1
  static const char kDeviceAddress[];  // 198.18.0.2
  static const char kTunName[];

  NetNamespace() = default;
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // Makes the namespace and its TUN device (needs root); false and *error.
  bool create(std::string* error);
  const std::string& name() const { return name_; }
  int tunFd() const { return tun_; }
  // Runs fn with this thread inside the namespace.
  bool within(const std::function<bool()>& fn);

 private:
  static void removeStale();
  static bool run(const std::vector<std::string>& argv);
  bool openTun(std::string* error);
  bool configure(std::string* error);

  std::string name_;
  int nsFd_ = -1;
  int tun_ = -1;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_NET_NAMESPACE_H_
