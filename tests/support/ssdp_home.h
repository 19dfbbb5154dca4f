// The home side of a LAN discovery test, inside the "home" namespace of a
// NetnsPair: one storage device (testbed-device on the namespace's
// loopback, serving a folder of the test's), gateways whose LAN forward
// listens on <address>:15700 and answers GET /info (testbed-gateway), and
// an SSDP responder (testbed-ssdp) joined to 239.255.255.250 on the first
// home address.
//
// Without a NetnsPair everything runs on loopback: the gateways listen on
// loopback aliases and the responder binds the group address itself on
// searchPort(), joined on 127.0.0.1, so unicast answers to that port reach
// only the searcher.
//
// Every gateway passes requests for LAN device ids -1 .. -4 (as the client
// numbers its LAN finds: 4294967295 and down) to the one device, so a
// forward tunnel to any of them reaches it whatever order the finds came
// in.
#ifndef TESTS_SUPPORT_SSDP_HOME_H_
#define TESTS_SUPPORT_SSDP_HOME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/homenet.h"
#include "support/netns_pair.h"
#include "support/peer_process.h"

namespace testsupport {

// A port that no other test process of this host holds while this one
// runs (a file lock per port, taken at the first call), so tests searching
// on one loopback neither hear each other nor take each other's answers,
// and run side by side.
int ownSearchPort();
// The port this process's local searches go to, which responders listen on
// and localSearchClosed watches (1900 until set).
int searchPort();
void setSearchPort(int port);

// True once no socket of this network namespace is bound to
// 0.0.0.0:searchPort(): every local search window of the storage client has
// ended.
bool localSearchClosed();

struct HomeGateway {
  std::string address;   // a home address of the NetnsPair
  uint32_t id = 0;       // its GC_ID; its default MAC is derived from it
  std::string infoJson;  // members replacing the "/info" answer's ("" none)
};

class SsdpHome {
 public:
  // net: the namespaces, or null for loopback.
  explicit SsdpHome(const NetnsPair* net) : net_(net) {}
  SsdpHome(const SsdpHome&) = delete;
  SsdpHome& operator=(const SsdpHome&) = delete;

  // answersJson: the responder's "answers" array ("" for its default, one
  // answer naming the first gateway's address).
  bool start(const std::vector<HomeGateway>& gateways, const std::string& answersJson, std::string* error);
  // Writes a file the device serves at devicePath ("/Disk1/a.txt").
  bool putFile(const std::string& devicePath, const std::string& bytes) const;
  // Where a (decoded) device path lives in the device's folder.
  std::string pathOf(const std::string& devicePath) const { return folder_ + devicePath; }
  // The requests that reached the device, in arrival order (loopback
  // homes only: the control listener is read from this namespace).
  std::vector<HomeNetRequest> deviceRequests() const;
  // Datagrams of exactly `bytes` bytes the responder received so far.
  int received(int bytes) const;
  std::string log() const;

 private:
  bool startProgram(PeerProcess* process, const std::string& name, const std::string& config,
                    std::string* ports, std::string* error);

  std::vector<std::string> command(const std::vector<std::string>& argv) const;

  const NetnsPair* net_;
  TempDir dir_;
  std::string folder_;
  int deviceControl_ = -1;
  PeerProcess device_;
  std::vector<std::unique_ptr<PeerProcess>> gateways_;
  PeerProcess responder_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SSDP_HOME_H_
